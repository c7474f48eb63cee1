#!/usr/bin/env python3
"""Writes the ground truth of one recorded experiment (tests/data/diag/NAME.truth).

It follows every frame of the capture along the path, by the FNV-1a hash of its first
128 bytes and its order among frames of the same hash: from the sender's interface
(reference capture), through the relay before the capture point, the capture itself,
the relay after it, to the receiver's interface (reference capture). What the relays
did comes from their logs; what each end sent, resent and received from the reference
captures; why the sender resent from its kernel's counters (nstat) and TCP_INFO. No
rule of a trace analyser is used: everything here is a record of what happened.

The format is described in tests/data/diag/README.md.
"""
import argparse
import json
import re
import struct
import sys
from collections import defaultdict

SNAP = 128


def fnv1a(data):
    h = 1469598103934665603
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


class Frame:
    __slots__ = ("num", "t", "caplen", "wirelen", "hash", "tcp", "src", "dst", "sport",
                 "dport", "seq", "ack", "flags", "win", "paylen", "l3", "opts")


def parse_tcp(data, fr):
    fr.tcp = False
    if len(data) < 14:
        return
    et = struct.unpack("!H", data[12:14])[0]
    ip = data[14:]
    if et == 0x0800 and len(ip) >= 20:
        ihl = (ip[0] & 15) * 4
        tot = struct.unpack("!H", ip[2:4])[0]
        if ip[9] != 6:
            return
        fr.src = "%d.%d.%d.%d" % tuple(ip[12:16])
        fr.dst = "%d.%d.%d.%d" % tuple(ip[16:20])
        th = ip[ihl:]
        tlen = tot - ihl
        fr.l3 = 4
    elif et == 0x86DD and len(ip) >= 40:
        if ip[6] != 6:
            return
        import ipaddress
        fr.src = str(ipaddress.IPv6Address(bytes(ip[8:24])))
        fr.dst = str(ipaddress.IPv6Address(bytes(ip[24:40])))
        th = ip[40:]
        tlen = struct.unpack("!H", ip[4:6])[0]
        fr.l3 = 6
    else:
        return
    if len(th) < 20:
        return
    fr.sport, fr.dport, fr.seq, fr.ack = struct.unpack("!HHII", th[:12])
    doff = (th[12] >> 4) * 4
    fr.flags = th[13]
    fr.win = struct.unpack("!H", th[14:16])[0]
    fr.paylen = tlen - doff
    fr.opts = bytes(th[20:min(doff, len(th))])
    fr.tcp = True


def sack_blocks(opts):
    """SACK blocks (left, right) of a TCP option field, absolute sequence numbers."""
    out, i = [], 0
    while i < len(opts):
        k = opts[i]
        if k == 0:
            break
        if k == 1:
            i += 1
            continue
        if i + 1 >= len(opts) or opts[i + 1] < 2:
            break
        ln = opts[i + 1]
        if k == 5:
            for b in range(i + 2, i + ln - 7, 8):
                out.append(struct.unpack("!II", opts[b:b + 8]))
        i += ln
    return out


def seq_le(a, b):
    return ((b - a) & 0xFFFFFFFF) < 0x80000000


def read_pcap(path):
    with open(path, "rb") as f:
        raw = f.read()
    magic = struct.unpack("<I", raw[:4])[0]
    if magic == 0xA1B2C3D4:
        endian, nsec = "<", False
    elif magic == 0xA1B23C4D:
        endian, nsec = "<", True
    else:
        raise SystemExit("%s: not a little-endian pcap file" % path)
    off = 24
    frames = []
    n = 0
    while off + 16 <= len(raw):
        sec, frac, caplen, wirelen = struct.unpack(endian + "IIII", raw[off:off + 16])
        data = raw[off + 16:off + 16 + caplen]
        off += 16 + caplen
        n += 1
        fr = Frame()
        fr.num = n
        fr.t = sec * 1000000000 + (frac if nsec else frac * 1000)
        fr.caplen = caplen
        fr.wirelen = wirelen
        fr.hash = fnv1a(data[:SNAP])
        parse_tcp(data, fr)
        frames.append(fr)
    return frames


class Entry:
    __slots__ = ("t_in", "t_out", "relay", "dir", "action", "hash", "caplen", "len", "l3",
                 "src", "sport", "dst", "dport", "seq", "ack", "flags", "paylen", "off", "note")


def parse_time(s):
    if s == "-":
        return None
    a, b = s.split(".")
    return int(a) * 1000000000 + int(b.ljust(9, "0"))


def read_relay(path):
    entries, periods, stats = [], [], []
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("#"):
            m = re.match(r"# (blackhole|stall)(?: (ab|ba|both))? start (\S+) end (\S+)", line)
            if m:
                periods.append((m.group(1), m.group(2) or "both", parse_time(m.group(3)),
                                parse_time(m.group(4))))
            elif line.startswith("# stats") or line.startswith("# sent"):
                stats.append(line[2:])
            continue
        c = line.split(" ")
        e = Entry()
        e.t_in, e.t_out = parse_time(c[0]), parse_time(c[1])
        e.relay, e.dir, e.action, e.hash = c[2], c[3], c[4], c[5]
        e.caplen, e.len = int(c[6]), int(c[7])
        if c[8] == "-":
            e.l3 = None
        else:
            e.l3 = int(c[8])
            e.src, e.sport, e.dst, e.dport = c[9], int(c[10]), c[11], int(c[12])
            e.seq, e.ack, e.flags, e.paylen = int(c[13]), int(c[14]), c[15], int(c[16])
        e.note = c[18] if len(c) > 18 else "-"
        entries.append(e)
    return entries, periods, stats


def pair(a, b):
    """Pairs the k-th item of a hash in list a with the k-th item of that hash in b."""
    qb = defaultdict(list)
    for j, x in enumerate(b):
        qb[x.hash].append(j)
    pos = defaultdict(int)
    out = {}
    for i, x in enumerate(a):
        lst = qb.get(x.hash)
        k = pos[x.hash]
        if lst and k < len(lst):
            out[i] = lst[k]
            pos[x.hash] = k + 1
    return out


class Intervals:
    """A set of byte ranges [a, b)."""

    def __init__(self):
        self.r = []

    def add(self, a, b):
        if a >= b:
            return
        out = []
        for x, y in self.r:
            if y < a or x > b:
                out.append((x, y))
            else:
                a, b = min(a, x), max(b, y)
        out.append((a, b))
        out.sort()
        self.r = out

    def covered(self, a, b):
        """Bytes of [a, b) in the set."""
        n = 0
        for x, y in self.r:
            n += max(0, min(b, y) - max(a, x))
        return n


def fmt_t(t):
    return "%d.%06d" % (t // 1000000000, (t % 1000000000) // 1000)


def read_nstat(path):
    out = {}
    for line in open(path):
        c = line.split()
        if len(c) >= 2 and not line.startswith("#"):
            try:
                out[c[0]] = int(c[1])
            except ValueError:
                pass
    return out


def read_params(path):
    params, design = [], []
    for line in open(path):
        line = line.rstrip("\n")
        if not line:
            continue
        k, _, v = line.partition(" ")
        if k == "expect":
            design.append(v)
        else:
            params.append((k, v))
    return params, design


class Conn:
    def __init__(self, num, a, b):
        self.num, self.a, self.b = num, a, b   # (addr, port)
        self.isn = {}

    def dir_of(self, src, sport):
        return "a2b" if (src, sport) == self.a else "b2a"


def rel(conn, d, seq):
    """Relative sequence number: the SYN is 0, the first data byte 1."""
    return (seq - conn.isn[d]) & 0xFFFFFFFF if d in conn.isn else None


def seglen(fr):
    """Sequence space of a segment: data, plus one for SYN and one for FIN."""
    return fr.paylen + (1 if fr.flags & 2 else 0) + (1 if fr.flags & 1 else 0)


def main():
    p = argparse.ArgumentParser()
    for a in ("params", "pcap", "ulog", "dlog", "cli-info", "srv-info", "cli-nstat", "srv-nstat",
              "qdisc", "ref-cli", "ref-srv", "out"):
        p.add_argument("--" + a, required=True)
    args = p.parse_args()

    params, design = read_params(args.params)
    name = dict(params)["experiment"]
    main_fr = read_pcap(args.pcap)
    ref = {"cli": read_pcap(args.ref_cli), "srv": read_pcap(args.ref_srv)}
    ulog, uper, ustats = read_relay(args.ulog)
    dlog, dper, dstats = read_relay(args.dlog)
    info = {"cli": json.load(open(args.cli_info)), "srv": json.load(open(args.srv_info))}
    nst = {"cli": read_nstat(args.cli_nstat), "srv": read_nstat(args.srv_nstat)}
    qdisc = open(args.qdisc).read().split()

    # Connections, numbered in order of their first frame in the capture.
    conns = {}
    order = []
    for fr in main_fr:
        if not fr.tcp:
            continue
        key = frozenset([(fr.src, fr.sport), (fr.dst, fr.dport)])
        if key not in conns:
            c = Conn(len(order) + 1, (fr.src, fr.sport), (fr.dst, fr.dport))
            conns[key] = c
            order.append(c)

    def conn_of(x):
        return conns.get(frozenset([(x.src, x.sport), (x.dst, x.dport)]))

    client_addrs = {"10.126.0.1", "fd26::1"}

    # Initial sequence numbers from the SYNs the senders sent (reference captures).
    for side in ("cli", "srv"):
        for fr in ref[side]:
            if fr.tcp and fr.flags & 2:
                c = conn_of(fr)
                if c:
                    c.isn.setdefault(c.dir_of(fr.src, fr.sport), fr.seq)

    # For each direction of the path (ab: client to server), the stages in order.
    # ab: ref-cli (sent) -> U -> capture -> D -> ref-srv (received)
    # ba: ref-srv (sent) -> D -> capture -> U -> ref-cli (received)
    def is_dir(fr, pathdir):
        return fr.tcp and ((fr.src in client_addrs) == (pathdir == "ab"))

    journeys = {}   # (pathdir) -> list of dicts, one per frame the sender sent, and extras
    events = []
    cap_info = {}   # main frame num -> dict of truth about it
    for pathdir in ("ab", "ba"):
        up_log, down_log = (ulog, dlog) if pathdir == "ab" else (dlog, ulog)
        s_ref = [f for f in ref["cli" if pathdir == "ab" else "srv"] if is_dir(f, pathdir)]
        r_ref = [f for f in ref["srv" if pathdir == "ab" else "cli"] if is_dir(f, pathdir)]
        cap = [f for f in main_fr if is_dir(f, pathdir)]
        up = [e for e in up_log if e.dir == pathdir and e.l3]
        down = [e for e in down_log if e.dir == pathdir and e.l3]
        up_in = sorted([e for e in up if e.action != "copy"], key=lambda e: e.t_in)
        up_out = sorted([e for e in up if e.t_out is not None], key=lambda e: (e.t_out, e.t_in))
        up_vis = [e for e in up_out if e.action != "hide"]
        down_in = sorted(down, key=lambda e: e.t_in)
        down_out = sorted([e for e in down if e.t_out is not None], key=lambda e: (e.t_out, e.t_in))

        s2u = pair(s_ref, up_in)
        v2c = pair(up_vis, cap)
        o2d = pair(up_out, down_in)
        d2r = pair(down_out, r_ref)
        # Every frame must be found at every stage it passed: a capture that missed one, or
        # a relay log out of step, would make the truth wrong.
        for what, m, a, b in (("sender capture -> relay U/D input", s2u, s_ref, up_in),
                              ("relay output -> capture", v2c, up_vis, cap),
                              ("relay output -> next relay input", o2d, up_out, down_in),
                              ("relay output -> receiver capture", d2r, down_out, r_ref)):
            if not (len(m) == len(a) == len(b)):
                raise SystemExit("truth: %s %s: %d matched of %d and %d frames" % (
                    pathdir, what, len(m), len(a), len(b)))
        up_out_idx = {id(e): i for i, e in enumerate(up_out)}
        down_out_idx = {id(e): i for i, e in enumerate(down_out)}
        up_vis_idx = {id(e): i for i, e in enumerate(up_vis)}

        # The sender's view: which of its segments resent bytes it had sent before.
        sent = defaultdict(Intervals)
        snd_nxt = {}
        sender = []
        for k, f in enumerate(s_ref):
            c = conn_of(f)
            if not c:
                continue
            d = c.dir_of(f.src, f.sport)
            a = rel(c, d, f.seq)
            ln = seglen(f)
            j = {"conn": c, "dir": d, "sref": f, "seq": a, "end": a + ln if a is not None else None,
                 "paylen": f.paylen, "resend": False, "probe": False, "k": k}
            if a is not None and ln > 0:
                j["resend"] = sent[(c.num, d)].covered(a, a + ln) > 0
                sent[(c.num, d)].add(a, a + ln)
                snd_nxt[(c.num, d)] = max(snd_nxt.get((c.num, d), 0), a + ln)
            elif a is not None and not (f.flags & 7) and a < snd_nxt.get((c.num, d), 0):
                j["probe"] = True  # a segment without data below snd_nxt: window probe or keep-alive
            sender.append(j)
            # Along the path.
            ui = s2u.get(k)
            j["up"] = up_in[ui] if ui is not None else None
            j["copies"] = []   # (up_out entry) for each copy that left the first relay
            if j["up"] is not None:
                e = j["up"]
                outs = [e] if e.t_out is not None else []
                if e.action == "dup":
                    # its copy: the next "copy" entry with the same hash and t_in
                    for x in up_out:
                        if x.action == "copy" and x.hash == e.hash and x.t_in == e.t_in:
                            outs.append(x)
                            break
                for x in outs:
                    cp = {"up_out": x, "cap": None, "down": None, "recv": None}
                    vi = up_vis_idx.get(id(x))
                    if vi is not None and vi in v2c:
                        cp["cap"] = cap[v2c[vi]]
                    oi = up_out_idx[id(x)]
                    if oi in o2d:
                        cp["down"] = down_in[o2d[oi]]
                        di = down_out_idx.get(id(cp["down"]))
                        if di is not None and di in d2r:
                            cp["recv"] = r_ref[d2r[di]]
                    j["copies"].append(cp)
        journeys[pathdir] = sender

        # Delivery: a transmission is delivered when a copy reached the receiver's interface
        # and the receiver took it: the first segment the receiver sent after its arrival
        # acknowledges or SACKs its bytes (a receiver with a full buffer drops data).
        r_side = ref["srv" if pathdir == "ab" else "cli"]
        back = [f for f in r_side if f.tcp and is_dir(f, "ba" if pathdir == "ab" else "ab")]
        back_t = [f.t for f in back]
        import bisect

        def taken(j, arr):
            # The receiver's segments of the next 5 ms (a segment it sent just after the
            # arrival may not have seen it yet); with none, the interface's word is taken.
            k = bisect.bisect_right(back_t, arr.t)
            if k >= len(back) or back[k].t > arr.t + 5000000:
                return True
            c = j["conn"]
            end_abs = (c.isn[j["dir"]] + j["end"]) & 0xFFFFFFFF
            start_abs = (c.isn[j["dir"]] + j["seq"]) & 0xFFFFFFFF
            while k < len(back) and back[k].t <= arr.t + 5000000:
                a = back[k]
                if a.flags & 0x10 and seq_le(end_abs, a.ack):
                    return True
                for l, r in sack_blocks(a.opts):
                    if seq_le(l, start_abs) and seq_le(end_abs, r):
                        return True
                k += 1
            return False

        for j in sender:
            arrivals = [cp["recv"] for cp in j["copies"] if cp["recv"] is not None]
            j["arrived"] = bool(arrivals)
            j["delivered"] = j["seq"] is not None and any(taken(j, x) for x in arrivals) \
                if j["seq"] is not None and j["end"] > j["seq"] else j["arrived"]
        for key in set((j["conn"].num, j["dir"]) for j in sender):
            got = Intervals()
            for j in sender:
                if (j["conn"].num, j["dir"]) != key or j["seq"] is None or j["end"] == j["seq"]:
                    continue
                if j["resend"]:
                    j["unneeded"] = got.covered(j["seq"], j["end"]) == j["end"] - j["seq"]
                if j["delivered"]:
                    got.add(j["seq"], j["end"])

        # The capture's own view of each frame: new in order, filling a hole, or bytes seen before.
        seen = defaultdict(Intervals)
        high = {}
        for f in cap:
            c = conn_of(f)
            d = c.dir_of(f.src, f.sport)
            a = rel(c, d, f.seq)
            ln = seglen(f)
            view = "-"
            if a is not None and ln > 0:
                s = seen[(c.num, d)].covered(a, a + ln)
                h = high.get((c.num, d), 0)
                if s == ln:
                    view = "repeat"
                elif s > 0:
                    view = "partial-repeat"
                elif a < h:
                    view = "hole-fill"
                elif a > h:
                    view = "after-gap"
                else:
                    view = "in-order"
                seen[(c.num, d)].add(a, a + ln)
                high[(c.num, d)] = max(h, a + ln)
            cap_info[f.num] = {"view": view}

        # Every frame a relay did not just forward, at its place on the path.
        for e in up + down:
            if e.action == "fwd":
                continue
            where = "before" if e in up else "after"
            events.append((pathdir, where, e))

    # Link each capture frame to its journey.
    for pathdir in ("ab", "ba"):
        for j in journeys[pathdir]:
            for n, cp in enumerate(j["copies"]):
                if cp["cap"] is not None:
                    ci = cap_info[cp["cap"].num]
                    ci["j"] = j
                    ci["copy"] = n

    out = []
    w = out.append
    w("# Ground truth of %s.pcap, recorded by tools/diag/record_%s.sh." % (name, name))
    w("# Format and derivation: tests/data/diag/README.md. Sequence numbers are relative")
    w("# (the SYN is 0, the first data byte 1), ranges are SEQ:END with END excluded, and")
    w("# times are the capture's (seconds since the epoch) with frame numbers counted from 1.")
    w("truth 1")
    for k, v in params:
        w("param %s %s" % (k, v))
    for c in order:
        d_isn = " ".join("isn_%s=%s" % (("a" if d == "a2b" else "b"), c.isn.get(d, "-"))
                         for d in ("a2b", "b2a"))
        w("conn %d a=%s b=%s %s" % (c.num, fmtaddr(c.a), fmtaddr(c.b), d_isn))
    w("# capture CONN DIR frames data_frames data_bytes (what the capture holds, per direction)")
    for c in order:
        for d in ("a2b", "b2a"):
            fs = [f for f in main_fr if f.tcp and conn_of(f) is c and c.dir_of(f.src, f.sport) == d]
            w("capture %d %s %d %d %d" % (c.num, d, len(fs), sum(1 for f in fs if f.paylen > 0),
                                          sum(f.paylen for f in fs)))
    t0 = main_fr[0].t if main_fr else 0
    w("# period KIND DIRS START END: times the relays impaired everything (capture clock)")
    for kind, dirs, a, b in uper + dper:
        relay = "U" if (kind, dirs, a, b) in uper else "D"
        w("period %s %s %s %s relay=%s duration_ms=%.3f" % (kind, dirs_name(dirs), fmt_t(a), fmt_t(b),
                                                            relay, (b - a) / 1e6))
    if "tbf" in qdisc:
        i = qdisc.index("tbf")
        tq = " ".join(qdisc[i:])
        m = re.search(r"dropped (\d+)", tq)
        w("bottleneck tbf dropped=%s stats=%s" % (m.group(1) if m else "-",
                                                  "_".join(qdisc[i:i + 10])))
    w("# event CONN DIR WHAT WHERE FRAME TIME seq=A:B len=N flags=F relay=R t_in= t_out= [note]")
    w("#   WHAT is what the relay did (see README); WHERE: before or after the capture point;")
    w("#   FRAME/TIME: the frame in the capture, or - where the capture does not hold it.")
    ev_lines = []
    for pathdir, where, e in events:
        c = conn_of(e)
        if not c:
            continue
        d = c.dir_of(e.src, e.sport)
        a = rel(c, d, e.seq)
        ln = e.paylen + (1 if "S" in e.flags else 0) + (1 if "F" in e.flags else 0)
        fnum, ftime = "-", "-"
        # the captured frame this entry became (up relay) or came from (down relay)
        fr = find_cap_frame(journeys[pathdir], e, where)
        if fr is not None:
            fnum, ftime = str(fr.num), fmt_t(fr.t)
        ev_lines.append((e.t_in, "event %d %s %s %s %s %s seq=%s:%s len=%d flags=%s relay=%s t_in=%s t_out=%s%s" % (
            c.num, d, e.action, where, fnum, ftime, a, a + ln if a is not None else "-", e.paylen,
            e.flags, e.relay, fmt_t(e.t_in), fmt_t(e.t_out) if e.t_out else "-",
            (" note=" + e.note) if e.note not in ("-", "") else "")))
    for _, l in sorted(ev_lines):
        w(l)

    # The sender's resends and the capture's repeats, frame by frame.
    w("# seg CONN DIR FRAME TIME seq=A:B len=N sender=new|resend|probe [needed|unneeded]")
    w("#     path=<upstream relay action>/<downstream fate> view=<what the capture shows>")
    w("#   One line for each captured frame that the sender resent, that a relay before the")
    w("#   capture changed (dup, copy, reorder, stall), whose bytes the capture saw before,")
    w("#   or that is a probe.")
    counts = defaultdict(int)
    cbytes = defaultdict(int)
    for f in main_fr:
        ci = cap_info.get(f.num)
        if not ci or not f.tcp:
            continue
        c = conn_of(f)
        d = c.dir_of(f.src, f.sport)
        j = ci.get("j")
        view = ci["view"]
        if j is None:
            w("seg %d %s %d %s unmatched" % (c.num, d, f.num, fmt_t(f.t)))
            counts[(c.num, d, "unmatched")] += 1
            continue
        cp = j["copies"][ci["copy"]]
        upact = cp["up_out"].action
        down = cp["down"]
        fate = down.action if down is not None else "lost"
        if down is not None and down.action in ("fwd", "stall", "dup", "reorder", "hide") and cp["recv"] is None:
            fate = "not-received"
        sender_kind = "resend" if j["resend"] else ("probe" if j["probe"] else "new")
        need = ""
        if j["resend"]:
            need = " unneeded" if j.get("unneeded") else " needed"
        interesting = j["resend"] or j["probe"] or upact not in ("fwd",) or view in (
            "repeat", "partial-repeat", "hole-fill")
        if j["seq"] is not None and j["end"] > j["seq"] or j["probe"]:
            key = (c.num, d)
            if sender_kind == "resend":
                counts[key + ("captured_resend",)] += 1
                counts[key + ("captured_resend_" + need.strip(),)] += 1
                cbytes[key + ("captured_resend",)] += j["paylen"]
            if upact == "copy":
                counts[key + ("netdup",)] += 1
                cbytes[key + ("netdup",)] += j["paylen"]
            if upact == "reorder" and view in ("hole-fill", "partial-repeat"):
                # held, and overtaken by later frames (a held frame that no later
                # frame passed in time goes out in order and is not counted)
                counts[key + ("reordered",)] += 1
            if upact == "stall":
                counts[key + ("stalled_before",)] += 1
            if fate in ("drop", "blackhole", "qdrop"):
                counts[key + ("lost_after_capture",)] += 1
                cbytes[key + ("lost_after_capture",)] += j["paylen"]
            if j["probe"]:
                counts[key + ("probe",)] += 1
        if interesting:
            w("seg %d %s %d %s seq=%d:%d len=%d sender=%s%s path=%s/%s view=%s" % (
                c.num, d, f.num, fmt_t(f.t), j["seq"], j["end"], j["paylen"], sender_kind, need,
                upact, fate, view))

    # Pure ACKs (no data, no SYN or FIN, not probes) that a relay dropped.
    for pathdir in ("ab", "ba"):
        for j in journeys[pathdir]:
            if j["seq"] is None or j["end"] != j["seq"] or j["probe"]:
                continue
            key = (j["conn"].num, j["dir"])
            if not j["copies"]:
                counts[key + ("ack_lost_before_capture",)] += 1
            for cp in j["copies"]:
                if cp["cap"] is not None and cp["down"] is not None and cp["down"].t_out is None:
                    counts[key + ("ack_lost_after_capture",)] += 1

    # What never reached the capture.
    w("# unseen CONN DIR seq=A:B len=N sender=new|resend why=<upstream action> received=yes|no")
    w("#   Segments the sender sent that the capture does not hold.")
    for pathdir in ("ab", "ba"):
        for j in journeys[pathdir]:
            if any(cp["cap"] is not None for cp in j["copies"]):
                continue
            if j["seq"] is None or (j["end"] == j["seq"] and not j["probe"]):
                continue
            why = j["up"].action if j["up"] is not None else "unmatched"
            key = (j["conn"].num, j["dir"])
            if why == "hide":
                counts[key + ("hidden",)] += 1
                cbytes[key + ("hidden",)] += j["paylen"]
            else:
                counts[key + ("lost_before_capture",)] += 1
                cbytes[key + ("lost_before_capture",)] += j["paylen"]
            w("unseen %d %s seq=%d:%d len=%d sender=%s why=%s received=%s" % (
                j["conn"].num, j["dir"], j["seq"], j["end"], j["paylen"],
                "resend" if j["resend"] else "new", why, "yes" if j["arrived"] else "no"))

    # The sender's own numbers.
    for pathdir in ("ab", "ba"):
        for j in journeys[pathdir]:
            key = (j["conn"].num, j["dir"])
            if j["seq"] is not None and j["end"] > j["seq"] and j["paylen"] > 0:
                counts[key + ("sender_data_segments",)] += 1
                cbytes[key + ("sender_data_segments",)] += j["paylen"]
                if j["resend"]:
                    counts[key + ("sender_resend",)] += 1
                    cbytes[key + ("sender_resend",)] += j["paylen"]
                    counts[key + ("sender_resend_" + ("unneeded" if j.get("unneeded") else "needed"),)] += 1
            if j["probe"]:
                counts[key + ("sender_probe",)] += 1
            if j["paylen"] > 0 and j["arrived"] and not j["delivered"]:
                counts[key + ("discarded_by_receiver",)] += 1

    w("# count CONN DIR WHAT N [bytes=B]: totals of the lines above, per direction")
    names = ["sender_data_segments", "sender_resend", "sender_resend_needed", "sender_resend_unneeded",
             "sender_probe", "captured_resend", "captured_resend_needed", "captured_resend_unneeded",
             "netdup", "reordered", "stalled_before", "lost_before_capture", "hidden",
             "lost_after_capture", "discarded_by_receiver", "probe", "ack_lost_before_capture",
             "ack_lost_after_capture",
             "unmatched"]
    for c in order:
        for d in ("a2b", "b2a"):
            for nm in names:
                b = cbytes.get((c.num, d, nm))
                w("count %d %s %s %d%s" % (c.num, d, nm, counts.get((c.num, d, nm), 0),
                                            (" bytes=%d" % b) if b is not None else ""))

    # One-way delays of the data segments, from the reference captures: sender to capture
    # point and capture point to receiver (the path delay, plus any queue, stall or hold).
    w("# delay CONN DIR LEG n= min= median= p90= max= (milliseconds, data frames only; the")
    w("#   leg 'after' runs from the capture point to the receiver, 'before' from the sender)")
    delays = {}
    for pathdir in ("ab", "ba"):
        per = defaultdict(lambda: {"before": [], "after": []})
        for j in journeys[pathdir]:
            if j["paylen"] == 0:
                continue
            for cp in j["copies"]:
                if cp["cap"] is None:
                    continue
                key = (j["conn"].num, j["dir"])
                per[key]["before"].append(cp["cap"].t - j["sref"].t)
                if cp["recv"] is not None:
                    per[key]["after"].append(cp["recv"].t - cp["cap"].t)
        for key, legs in sorted(per.items()):
            for leg in ("before", "after"):
                v = sorted(legs[leg])
                if not v:
                    continue
                q = lambda f: v[min(len(v) - 1, int(f * len(v)))]
                st = {"n": len(v), "min": v[0], "median": q(0.5), "p90": q(0.9), "max": v[-1]}
                delays[key + (leg,)] = st
                w("delay %d %s %s n=%d min=%.3f median=%.3f p90=%.3f max=%.3f" % (
                    key[0], key[1], leg, st["n"], st["min"] / 1e6, st["median"] / 1e6,
                    st["p90"] / 1e6, st["max"] / 1e6))

    # The kernels' own account.
    w("# kernel SIDE KEY VALUE: TCP_INFO of the connection at its end (tcpi_*, times in us),")
    w("#   and the namespace's nstat counters that are not zero (one connection per namespace).")
    for side, nm in (("cli", "client"), ("srv", "server")):
        inf = info[side]
        for k in ("cc", "app_seconds", "app_bytes_sent", "app_bytes_received", "snd_mss", "rcv_mss",
                  "min_rtt", "rtt", "rttvar", "rto", "busy_time", "rwnd_limited", "sndbuf_limited",
                  "total_retrans", "bytes_retrans", "dsack_dups", "reord_seen", "reordering",
                  "rcv_ooopack", "data_segs_out", "data_segs_in", "bytes_sent", "bytes_received",
                  "snd_wnd", "rcv_space"):
            w("kernel %s %s %s" % (nm, k, inf.get(k)))
        for k, v in sorted(nst[side].items()):
            if v and k.startswith("Tcp"):
                w("kernel %s %s %d" % (nm, k, v))
    for s in ustats + dstats:
        w("relaystats %s" % s)

    # The expected findings of the experiment, from its script (design) and checked here.
    w("# expect CONN DIR WHAT VALUE: what a correct diagnosis finds at the capture point;")
    w("#   the text after -- says why.")
    facts = Facts(counts, cbytes, info, nst, order)
    facts.delays = delays
    for line in design:
        w(check_expect(line, facts))
    open(args.out, "w").write("\n".join(out) + "\n")
    if facts.failures:
        for f in facts.failures:
            print("truth: %s: %s" % (name, f), file=sys.stderr)
        sys.exit(1)


def dirs_name(d):
    return {"ab": "a2b", "ba": "b2a", "both": "both"}.get(d, d)


def fmtaddr(a):
    return ("[%s]:%d" if ":" in a[0] else "%s:%d") % a


def find_cap_frame(journ, e, where):
    for j in journ:
        for cp in j["copies"]:
            if where == "before":
                if cp["up_out"] is e and cp["cap"] is not None:
                    return cp["cap"]
            else:
                if cp["down"] is e and cp["cap"] is not None:
                    return cp["cap"]
        if where == "before" and j.get("up") is e and j["copies"] and j["copies"][0]["cap"] is not None:
            return j["copies"][0]["cap"]
    return None


class Facts:
    """Values that expect lines may name: count.WHAT, bytes.WHAT, delay.LEG.STAT (in us)
    of the line's direction, client.KEY / server.KEY (TCP_INFO or nstat)."""

    def __init__(self, counts, cbytes, info, nst, order):
        self.counts, self.cbytes, self.info, self.nst = counts, cbytes, info, nst
        self.failures = []

    def value(self, conn, d, name):
        if name.startswith("count."):
            return self.counts.get((conn, d, name[6:]), 0)
        if name.startswith("bytes."):
            return self.cbytes.get((conn, d, name[6:]), 0)
        if name.startswith("delay."):
            # delay.LEG.STAT in microseconds
            _, leg, stat = name.split(".")
            st = self.delays.get((conn, d, leg))
            return st[stat] // 1000 if st else 0
        for side, pre in (("cli", "client."), ("srv", "server.")):
            if name.startswith(pre):
                k = name[len(pre):]
                if k in self.info[side]:
                    return self.info[side][k]
                return self.nst[side].get(k, 0)
        return int(name)

    def expr(self, conn, d, s):
        total = 0
        for term in s.split("+"):
            total += self.value(conn, d, term)
        return total


def check_expect(line, facts):
    """An expect line from the script: CONN DIR WHAT FORMULA [CHECK] -- words.
    FORMULA is a sum of facts, written out as its value. CHECK, if given, is a condition
    on the value (>=N, =N, <=N, or =FORMULA) that must hold, or the recording failed."""
    body, _, words = line.partition(" -- ")
    c = body.split()
    conn, d, what, formula = int(c[0]), c[1], c[2], c[3]
    val = facts.expr(conn, d, formula) if formula != "-" else "-"
    for chk in c[4:]:
        m = re.match(r"(>=|<=|=)(.+)", chk)
        if not m or val == "-":
            continue
        ref = facts.expr(conn, d, m.group(2))
        ok = {">=": val >= ref, "<=": val <= ref, "=": val == ref}[m.group(1)]
        if not ok:
            facts.failures.append("expect %s: %s is %s, not %s%s" % (what, formula, val, m.group(1), ref))
    src = "" if formula == "-" or re.fullmatch(r"\d+", formula) else " from=%s" % formula
    return "expect %d %s %s %s%s -- %s" % (conn, d, what, val, src, words)


if __name__ == "__main__":
    main()
