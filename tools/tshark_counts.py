#!/usr/bin/env python3
"""Counts per connection and direction, as tshark dissects a capture.

    tshark_counts.py counts|windows|rexmit CAPTURE [TSHARK-OPTION...]

Prints the lines of a tests/data/*.counts, *.windows or *.rexmit file on standard output.
Connections are numbered in the order of their first packet, and direction 'a' is the one that
sent that packet, as segscope numbers them. tshark's own stream index decides which segments
belong together; IPv4 and IPv6 both count. IPv6 fragments are not reassembled
(-o ipv6.defragment:FALSE): a first fragment counts as a segment with the bytes it carries (its
IPv6 payload length less the extension headers and the TCP header), and the later fragments,
which hold no TCP header, do not count. Extra options are passed to tshark (given after these,
they win: -o ipv6.defragment:TRUE counts reassembled datagrams instead).

rexmit counts, per direction, the data segments that carry bytes seen before and those bytes,
and the data segments that carry no byte seen before but start below the highest one seen
(they fill a hole).
"""
import subprocess
import sys

FIELDS = ["tcp.stream", "ip.src", "ipv6.src", "tcp.srcport", "tcp.flags", "tcp.len",
          "tcp.window_size", "tcp.seq_raw", "ipv6.plen", "tcp.hdr_len", "ipv6.hopopts.len_oct",
          "ipv6.dstopts.len_oct", "ipv6.routing.len_oct", "ipv6.fraghdr.offset"]


def rows(capture, extra):
    cmd = ["tshark", "-n", "-r", capture, "-o", "ipv6.defragment:FALSE",
           "-o", "ip.defragment:FALSE", "-o", "tcp.desegment_tcp_streams:FALSE"] + extra + [
           "-Y", "tcp", "-T", "fields", "-E", "occurrence=a"]
    for f in FIELDS:
        cmd += ["-e", f]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        v = [x.split(",") for x in line.split("\t")]
        stream, src4, src6, sport, flags, tlen, win, seq, plen, thl = [x[0] for x in v[:10]]
        hbh, dst, rt, frag = v[10:]
        if stream == "":
            continue
        if tlen == "" and frag[0] == "0":
            # A first fragment, which tshark does not measure: its data are what its IPv6
            # payload holds past the extension headers and the TCP header.
            ext = sum(int(x) for x in hbh + dst + rt if x) + 8 * len(frag)
            tlen = int(plen) - ext - int(thl)
        yield (int(stream), (src4 or src6, int(sport)), int(flags, 16), int(tlen or 0),
               int(win or 0), int(seq))


class Bytes:
    """The stream bytes a direction has sent, as merged ranges of offsets from its first
    sequence number (the SYN's plus one, or the first segment's when the SYN is missing)."""

    def __init__(self):
        self.base = None
        self.ranges = []  # sorted, disjoint [lo, hi)
        self.high = 0

    def add(self, syn, seq, n):
        """Files n bytes at seq; returns how many of them were seen before and whether the
        segment fills a hole below the highest byte seen."""
        if self.base is None:
            self.base = seq + 1 if syn else seq
        lo = ((seq + (1 if syn else 0)) - self.base) % (1 << 32)
        hi = lo + n
        seen = sum(max(0, min(hi, b) - max(lo, a)) for a, b in self.ranges)
        hole = seen == 0 and lo < self.high
        merged = []
        for a, b in sorted(self.ranges + [(lo, hi)]):
            if merged and a <= merged[-1][1]:
                merged[-1] = (merged[-1][0], max(merged[-1][1], b))
            else:
                merged.append((a, b))
        self.ranges = merged
        self.high = max(self.high, hi)
        return seen, hole


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("counts", "windows", "rexmit"):
        sys.exit(__doc__)
    mode, capture, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    order = []  # streams in the order of their first packet
    first = {}  # stream -> endpoint that sent its first packet
    stats = {}  # (stream, dir) -> counters
    for stream, ep, flags, tlen, win, seq in rows(capture, extra):
        if stream not in first:
            first[stream] = ep
            order.append(stream)
            for d in "ab":
                stats[stream, d] = dict(packets=0, acks=0, datapkts=0, databytes=0, syns=0,
                                        fins=0, resets=0, maxwin=0, minwin=None, zerowin=0,
                                        winsum=0, rexmtpkts=0, rexmtbytes=0, outoforder=0,
                                        bytes=Bytes())
        s = stats[stream, "a" if ep == first[stream] else "b"]
        syn, fin, rst, ack = flags & 0x02, flags & 0x01, flags & 0x04, flags & 0x10
        s["packets"] += 1
        s["acks"] += bool(ack)
        s["datapkts"] += tlen > 0
        s["databytes"] += tlen
        s["syns"] += bool(syn)
        s["fins"] += bool(fin)
        s["resets"] += bool(rst)
        if tlen > 0 or syn:
            seen, hole = s["bytes"].add(syn, seq, tlen)
            s["rexmtpkts"] += seen > 0
            s["rexmtbytes"] += seen
            s["outoforder"] += hole
        if ack:
            # Every ACK counts in the average's divisor; a reset's window is not an
            # advertisement, so it adds nothing to the sum, the extremes or the zero windows,
            # and a zero window is counted apart from the smallest one.
            if not rst:
                s["winsum"] += win
                s["maxwin"] = max(s["maxwin"], win)
                if win == 0:
                    s["zerowin"] += 1
                elif s["minwin"] is None or win < s["minwin"]:
                    s["minwin"] = win
    if mode == "counts":
        print("# conn dir packets acks datapkts databytes syns fins resets -- counted by tshark")
    elif mode == "windows":
        print("# conn dir maxwin minwin zerowin avgwin -- from tshark's tcp.window_size of ACK "
              "segments (RST excluded; avg over all ACKs)")
    else:
        print("# conn dir rexmtpkts rexmtbytes outoforder -- from tshark's tcp.seq_raw and "
              "tcp.len, by byte ranges (tools/tshark_counts.py)")
    for n, stream in enumerate(order, 1):
        for d in "ab":
            s = stats[stream, d]
            if mode == "counts":
                v = [s[k] for k in ("packets", "acks", "datapkts", "databytes", "syns", "fins",
                                    "resets")]
            elif mode == "windows":
                v = [s["maxwin"], s["minwin"] or 0, s["zerowin"],
                     s["winsum"] // s["acks"] if s["acks"] else 0]
            else:
                v = [s["rexmtpkts"], s["rexmtbytes"], s["outoforder"]]
            print(n, d, *v)


if __name__ == "__main__":
    main()
