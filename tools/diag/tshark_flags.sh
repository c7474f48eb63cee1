#!/usr/bin/env bash
# tshark_flags.sh CAPTURE: tshark's per-frame TCP analysis flags (tcp.analysis.*) of a
# capture, as a second opinion beside the ground truth: a count per connection, direction
# and flag, then one line per flagged frame. Directions are named as segscope names them:
# a2b for the segments of the host that sent the first packet of the connection.
set -euo pipefail
cap=$1
flags="retransmission fast_retransmission spurious_retransmission out_of_order lost_segment
ack_lost_segment duplicate_ack zero_window zero_window_probe zero_window_probe_ack window_full
window_update keep_alive keep_alive_ack reused_ports"
args=()
for f in $flags; do args+=(-e "tcp.analysis.$f"); done
ver=$(tshark --version 2>/dev/null | head -1 | sed "s/^TShark (Wireshark) \([0-9.]*[0-9]\).*/tshark \1/")
tshark -r "$cap" -n -o tcp.relative_sequence_numbers:TRUE -o tcp.analyze_sequence_numbers:TRUE \
    -T fields -E separator=/t -E occurrence=f \
    -e frame.number -e frame.time_epoch -e tcp.stream -e ip.src -e ipv6.src -e tcp.srcport \
    -e tcp.seq -e tcp.len -e tcp.ack -e tcp.analysis.rto -e tcp.analysis.duplicate_ack_num \
    "${args[@]}" 2>/dev/null |
    python3 -c '
import sys
flags = sys.argv[1].split()
cap, ver = sys.argv[2], sys.argv[3]
first = {}      # stream -> (src, port) of its first frame
t0 = None
counts = {}
lines = []
for row in sys.stdin:
    c = row.rstrip("\n").split("\t")
    num, t, stream, src4, src6, sport, seq, ln, ack, rto, dupn = c[:11]
    vals = c[11:]
    t = float(t)
    if t0 is None:
        t0 = t
    src = src4 or src6
    if stream not in first:
        first[stream] = (src, sport)
    d = "a2b" if first[stream] == (src, sport) else "b2a"
    conn = int(stream) + 1
    set_ = [f for f, v in zip(flags, vals) if v]
    for f in set_:
        counts[(conn, d, f)] = counts.get((conn, d, f), 0) + 1
    if set_:
        extra = ""
        if rto:
            extra += " rto=" + rto
        if dupn:
            extra += " dupack_num=" + dupn
        lines.append("frame %s %.6f %d %s seq=%s len=%s ack=%s %s%s" % (
            num, t - t0, conn, d, seq, ln, ack, ",".join(set_), extra))
print("# tshark tcp.analysis.* flags of %s (%s), a second opinion beside the truth file." % (cap.split("/")[-1], ver))
print("# Relative sequence numbers (the first data byte is 1); times from the first frame.")
print("# count CONN DIR FLAG N, for every flag (0 where tshark set none)")
conns = sorted({(int(s) + 1) for s in first})
for conn in conns:
    for d in ("a2b", "b2a"):
        for f in flags:
            print("count %d %s %s %d" % (conn, d, f, counts.get((conn, d, f), 0)))
print("# frame NUMBER TIME CONN DIR seq= len= ack= FLAGS [rto=SECONDS since the original] [dupack_num=]")
for l in lines:
    print(l)
' "$flags" "$cap" "$ver"
