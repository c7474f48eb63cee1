#!/usr/bin/env bash
# Records the link-layer twins tests/data/linktwins-{ether,sll2,sll}.pcap: the same IPv4
# traffic, captured at the same moment in one namespace by three tcpdumps, on the veth
# (Ethernet, link type 1), on "any" (LINUX_SLL2, 276) and on "any" with -y LINUX_SLL (113).
#
# c23-la (10.123.1.1, the client and the capture point) -- veth -- c23-lb (10.123.1.2, servers)
#   1. a bulk upload of 200000 bytes to port 5001; nftables in c23-lb drops the 8th, 41st,
#      74th, ... full-sized segment that reaches it (1 in 33, retransmissions counted), so the
#      capture holds every original and every retransmission;
#   2. a bulk download of 150000 bytes from port 5002; nftables in c23-la drops the 12th, 41st,
#      ... full-sized segment (1 in 29) on input, after tcpdump has seen it;
#   3. three small request/response connections on port 7007 (the first carries two exchanges).
# c23-la has no interface but lo and the veth, and the traffic runs between 10.123.1.1 and
# 10.123.1.2, never over lo, so "any" sees each packet once, on the veth, as the veth capture
# does. The filter names both hosts so that nothing else could get in.
#
# Then, in fresh namespaces of the same names, tests/data/linktypes-mixed.pcapng: one dumpcap
# capturing on the veth (Ethernet) and on "any" with -y LINUX_SLL (113) into one pcapng file,
# whose two interfaces have different link types, as libpcap 1.10 refuses to read. Its traffic
# is two request/response connections on port 7007, so the file holds each packet twice, once
# per interface. linktypes-mixed.if0.counts and .if1.counts are the counts of each interface's
# packets, split out with tshark and editcap as a user would.
#
# Beside each capture, tshark's counts (tools/tshark_counts.py: .counts, .windows, .rexmit).
# Needs root, iproute2, ethtool, nftables, tcpdump, dumpcap, tshark, taskset and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/record_lib.sh"
rec_need ip ethtool nft tcpdump dumpcap tshark editcap taskset
rec_pin "$@"
dir=$(realpath -m "${1:-$here/../tests/data}")
A=c23-la B=c23-lb
work=$(mktemp -d)
trap 'rec_cleanup; rm -rf "$work"' EXIT

setup() {
    rec_ns $A $B
    rec_veth $A veth-a 02:23:01:00:00:01 $B veth-b 02:23:01:00:00:02
    ip -n $A addr add 10.123.1.1/24 dev veth-a
    ip -n $B addr add 10.123.1.2/24 dev veth-b
    ip -n $A neigh replace 10.123.1.2 lladdr 02:23:01:00:00:02 dev veth-a nud permanent
    ip -n $B neigh replace 10.123.1.1 lladdr 02:23:01:00:00:01 dev veth-b nud permanent
}
filter='tcp and host 10.123.1.1 and host 10.123.1.2'

setup
# Drops only full-sized data segments, never a handshake, a FIN or a pure ACK.
ip netns exec $B nft -f - <<'NFT'
table inet loss {
    chain input {
        type filter hook input priority 0;
        tcp dport 5001 meta length > 1000 numgen inc mod 33 == 7 drop
    }
}
NFT
ip netns exec $A nft -f - <<'NFT'
table inet loss {
    chain input {
        type filter hook input priority 0;
        tcp sport 5002 meta length > 1000 numgen inc mod 29 == 11 drop
    }
}
NFT

rec_bg ip netns exec $B "$PY" "$here/record_servers.py" 10.123.1.2
sleep 0.5

rec_dump "$work/ether.log" $A -i veth-a -s 128 -w "$dir/linktwins-ether.pcap" "$filter"
rec_dump "$work/sll2.log" $A -i any -y LINUX_SLL2 -s 128 -w "$dir/linktwins-sll2.pcap" "$filter"
rec_dump "$work/sll.log" $A -i any -y LINUX_SLL -s 128 -w "$dir/linktwins-sll.pcap" "$filter"
sleep 1

ip netns exec $A "$PY" "$here/record_clients.py" 10.123.1.2 \
    rr:300,2000 up:200000 rr:5000 down:150000 rr:100
sleep 1
rec_stop_dumps "$work/ether.log" "$work/sll2.log" "$work/sll.log"
rec_cleanup
for t in ether sll2 sll; do rec_counts "$dir/linktwins-$t.pcap"; done

# The pcapng file with two link types.
setup
rec_bg ip netns exec $B "$PY" "$here/record_servers.py" 10.123.1.2
sleep 0.5
ip netns exec $A dumpcap -q -i veth-a -f "$filter" -i any -y LINUX_SLL -f "$filter" \
    -w "$dir/linktypes-mixed.pcapng" >"$work/dumpcap.log" 2>&1 &
REC_PIDS+=($!)
sleep 1.5
ip netns exec $A "$PY" "$here/record_clients.py" 10.123.1.2 rr:200,1000 rr:3000
sleep 1.5
rec_cleanup
# tshark writes a pcap file only from a capture of one link type, even when its filter keeps
# the packets of one interface: it writes pcapng, and editcap -T names the link type.
chmod 644 "$dir/linktypes-mixed.pcapng"
for i in 0 1; do
    encap=ether
    [ $i = 1 ] && encap=linux-sll
    tshark -r "$dir/linktypes-mixed.pcapng" -Y "frame.interface_id == $i" -w "$work/if$i.pcapng" \
        2>/dev/null
    editcap -F pcap -T $encap "$work/if$i.pcapng" "$work/if$i.pcap"
    "$PY" "$here/tshark_counts.py" counts "$work/if$i.pcap" >"$dir/linktypes-mixed.if$i.counts"
done
ls -l "$dir"/linktwins-* "$dir"/linktypes-mixed.*
