#!/usr/bin/env python3
"""One end of a recorded TCP experiment: a server that accepts one connection or a
client that makes one, each sending and reading by a plan, and each writing, when the
connection is done, the kernel's own account of it (TCP_INFO) as JSON.

Sending plan: --send BYTES, in one write, or with --burst N --gap MS in writes of N
bytes separated by MS milliseconds of idle time (an application that paces itself).
Reading plan: as fast as possible, or with --read-chunk N --read-pause MS, N bytes at
a time with MS milliseconds between reads (a slow reader); --rcvbuf sets SO_RCVBUF
before the connection exists, so that the window it advertises stays small.

Both ends shut down their sending side when their plan is done, read until the peer's
end of file, wait until everything they sent is acknowledged, then record TCP_INFO.
"""
import argparse
import json
import socket
import struct
import sys
import threading
import time

# struct tcp_info of linux/tcp.h, in order: (name, struct format).
TCP_INFO_FIELDS = [
    ("state", "B"), ("ca_state", "B"), ("retransmits", "B"), ("probes", "B"),
    ("backoff", "B"), ("options", "B"), ("wscale", "B"), ("flags", "B"),
    ("rto", "I"), ("ato", "I"), ("snd_mss", "I"), ("rcv_mss", "I"),
    ("unacked", "I"), ("sacked", "I"), ("lost", "I"), ("retrans", "I"), ("fackets", "I"),
    ("last_data_sent", "I"), ("last_ack_sent", "I"), ("last_data_recv", "I"),
    ("last_ack_recv", "I"),
    ("pmtu", "I"), ("rcv_ssthresh", "I"), ("rtt", "I"), ("rttvar", "I"),
    ("snd_ssthresh", "I"), ("snd_cwnd", "I"), ("advmss", "I"), ("reordering", "I"),
    ("rcv_rtt", "I"), ("rcv_space", "I"), ("total_retrans", "I"),
    ("pacing_rate", "Q"), ("max_pacing_rate", "Q"), ("bytes_acked", "Q"),
    ("bytes_received", "Q"), ("segs_out", "I"), ("segs_in", "I"),
    ("notsent_bytes", "I"), ("min_rtt", "I"), ("data_segs_in", "I"), ("data_segs_out", "I"),
    ("delivery_rate", "Q"), ("busy_time", "Q"), ("rwnd_limited", "Q"),
    ("sndbuf_limited", "Q"), ("delivered", "I"), ("delivered_ce", "I"),
    ("bytes_sent", "Q"), ("bytes_retrans", "Q"), ("dsack_dups", "I"), ("reord_seen", "I"),
    ("rcv_ooopack", "I"), ("snd_wnd", "I"),
]
TCP_INFO_FMT = "=" + "".join(f for _, f in TCP_INFO_FIELDS)


def tcp_info(sock):
    raw = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 512)
    size = struct.calcsize(TCP_INFO_FMT)
    # The u64 fields are 8-aligned in the kernel's struct; the layout above has no
    # holes (checked: 8 u8, 24 u32, then u64 at offset 104).
    if len(raw) < size:
        raw = raw + bytes(size - len(raw))
    vals = struct.unpack(TCP_INFO_FMT, raw[:size])
    return dict(zip((n for n, _ in TCP_INFO_FIELDS), vals))


def sender(sock, args, done):
    try:
        if args.burst:
            left = args.send
            first = True
            while left > 0:
                if not first:
                    time.sleep(args.gap / 1000.0)
                first = False
                n = min(args.burst, left)
                sock.sendall(b"x" * n)
                left -= n
        elif args.send:
            sock.sendall(b"x" * args.send)
        sock.shutdown(socket.SHUT_WR)
    finally:
        done.set()


def run(sock, args):
    t0 = time.time()
    done = threading.Event()
    th = threading.Thread(target=sender, args=(sock, args, done))
    th.start()
    got = 0
    while True:
        want = args.read_chunk if args.read_chunk else 1 << 20
        d = sock.recv(want)
        if not d:
            break
        got += len(d)
        if args.read_pause:
            time.sleep(args.read_pause / 1000.0)
    th.join()
    # Everything sent is acknowledged (our FIN too) before the account is taken.
    deadline = time.time() + 10
    while time.time() < deadline:
        info = tcp_info(sock)
        if info["unacked"] == 0 and info["notsent_bytes"] == 0:
            break
        time.sleep(0.01)
    info = tcp_info(sock)
    info["app_bytes_received"] = got
    info["app_bytes_sent"] = args.send
    info["app_seconds"] = round(time.time() - t0, 6)
    info["cc"] = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, 16).rstrip(b"\0").decode()
    if args.info:
        with open(args.info, "w") as f:
            json.dump(info, f, indent=1, sort_keys=True)
    sock.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("role", choices=["server", "client"])
    p.add_argument("--host", default="")
    p.add_argument("--port", type=int, default=5001)
    p.add_argument("--send", type=int, default=0)
    p.add_argument("--burst", type=int, default=0)
    p.add_argument("--gap", type=float, default=0)
    p.add_argument("--read-chunk", type=int, default=0)
    p.add_argument("--read-pause", type=float, default=0)
    p.add_argument("--rcvbuf", type=int, default=0)
    p.add_argument("--cc", default="cubic", help="congestion control, set on the socket")
    p.add_argument("--info")
    p.add_argument("--ready", help="file created once the server listens")
    args = p.parse_args()
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    if args.role == "server":
        ls = socket.socket(family, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.setsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, args.cc.encode())
        if args.rcvbuf:
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
        ls.bind((args.host, args.port))
        ls.listen(1)
        if args.ready:
            open(args.ready, "w").close()
        ls.settimeout(30)
        c, _ = ls.accept()
        ls.close()
        c.settimeout(60)
        run(c, args)
    else:
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, args.cc.encode())
        if args.rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
        s.settimeout(60)
        s.connect((args.host, args.port))
        run(s, args)


if __name__ == "__main__":
    sys.exit(main())
