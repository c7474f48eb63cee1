#!/usr/bin/env bash
# Records the VLAN twins in tests/data: the same IPv4 traffic seen tagged and untagged at the
# same moment.
#   vlan-8021q-tagged.pcap / vlan-8021q-untagged.pcap  one 802.1Q tag (priority 5, VLAN 123)
#   vlan-qinq-tagged.pcap  / vlan-qinq-untagged.pcap   802.1ad outer tag (priority 3, VLAN
#                                                      1023) over an 802.1Q tag (VLAN 23)
#
# This kernel has no VLAN devices, so the veth between c23-va (10.123.2.1, the client) and
# c23-vb (10.123.2.2, the servers) is made a trunk by tc programs (tools/vlan_tag.bpf.c): on
# both ends the egress program pushes the tags and the ingress program pops them, so the
# stacks see untagged traffic and the frames on the veth carry real tags.
#   tagged:   tcpdump on c23-vb's end of the trunk, which sees a received frame before the tc
#             ingress program pops its tags and a sent one after the egress program pushed them;
#   untagged: in c23-vb, the same tc programs hand a copy of each frame, untagged, to a second
#             veth (mirror), the popped frame right after the pop and the sent one right before
#             the push; its peer sits in c23-vs, which drops them. tcpdump on the mirror is the
#             view the stack has, as a capture on a VLAN interface would be.
# Both captures are taken in the same pass over each frame, so they hold the same frames in the
# same order, a few microseconds apart.
#
# Traffic (each run): a bulk upload of 150000 bytes to port 5001, of whose full-sized segments
# nftables in c23-vb drops the 8th, 41st, 74th, ... on input (1 in 33, retransmissions counted;
# both captures have seen them by then), a bulk download of 100000 bytes from port 5002, and
# two request/response connections on port 7007.
#
# Beside each capture, tshark's counts (tools/tshark_counts.py: .counts, .windows, .rexmit).
# Needs root, iproute2, ethtool, nftables, tcpdump, tshark, taskset, clang (BPF target), gcc
# (for the include path of the kernel's headers) and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/record_lib.sh"
rec_need ip tc ethtool nft tcpdump tshark taskset clang gcc
rec_pin "$@"
dir=$(realpath -m "${1:-$here/../tests/data}")
A=c23-va B=c23-vb S=c23-vs
work=$(mktemp -d)
trap 'rec_cleanup; rm -rf "$work"' EXIT

record() { # record NAME QINQ
    local name=$1 qinq=$2 mirror
    rec_ns $A $B $S
    rec_veth $A veth-a 02:23:02:00:00:01 $B veth-b 02:23:02:00:00:02
    rec_veth $B mirror 02:23:02:00:00:03 $S sink 02:23:02:00:00:04
    ip netns exec $B sysctl -qw net.ipv6.conf.mirror.disable_ipv6=1
    ip netns exec $S sysctl -qw net.ipv6.conf.sink.disable_ipv6=1
    ip -n $A addr add 10.123.2.1/24 dev veth-a
    ip -n $B addr add 10.123.2.2/24 dev veth-b
    ip -n $A neigh replace 10.123.2.2 lladdr 02:23:02:00:00:02 dev veth-a nud permanent
    ip -n $B neigh replace 10.123.2.1 lladdr 02:23:02:00:00:01 dev veth-b nud permanent

    mirror=$(ip netns exec $B cat /sys/class/net/mirror/ifindex)
    clang -O2 -g -target bpf -I"/usr/include/$(gcc -print-multiarch)" -DQINQ="$qinq" \
        -DMIRROR_IFINDEX="$mirror" -c "$here/vlan_tag.bpf.c" -o "$work/vlan_tag.o"
    ip netns exec $A tc qdisc add dev veth-a clsact
    ip netns exec $A tc filter add dev veth-a egress bpf da obj "$work/vlan_tag.o" sec tag
    ip netns exec $A tc filter add dev veth-a ingress bpf da obj "$work/vlan_tag.o" sec untag
    ip netns exec $B tc qdisc add dev veth-b clsact
    ip netns exec $B tc filter add dev veth-b egress bpf da obj "$work/vlan_tag.o" sec tag_mirror
    ip netns exec $B tc filter add dev veth-b ingress bpf da obj "$work/vlan_tag.o" \
        sec untag_mirror

    ip netns exec $B nft -f - <<'NFT'
table inet loss {
    chain input {
        type filter hook input priority 0;
        tcp dport 5001 meta length > 1000 numgen inc mod 33 == 7 drop
    }
}
NFT
    rec_bg ip netns exec $B "$PY" "$here/record_servers.py" 10.123.2.2
    sleep 0.5
    # The filters see the frame as written, tags included: "vlan" steps over a tag.
    local tagged="vlan and tcp"
    [ "$qinq" = 1 ] && tagged="vlan and vlan and tcp"
    rec_dump "$work/tagged.log" $B -i veth-b -s 160 -w "$dir/vlan-$name-tagged.pcap" "$tagged"
    rec_dump "$work/untagged.log" $B -i mirror -s 160 -w "$dir/vlan-$name-untagged.pcap" tcp
    sleep 1
    ip netns exec $A "$PY" "$here/record_clients.py" 10.123.2.2 \
        rr:200,1500 up:150000 down:100000 rr:3000
    sleep 1
    rec_stop_dumps "$work/tagged.log" "$work/untagged.log"
    rec_cleanup
    rec_counts "$dir/vlan-$name-tagged.pcap"
    rec_counts "$dir/vlan-$name-untagged.pcap"
    ls -l "$dir"/vlan-"$name"-*
}

record 8021q 0
record qinq 1
