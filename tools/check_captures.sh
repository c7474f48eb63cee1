#!/usr/bin/env bash
# Checks with tshark what the captures of tools/record_linktwins.sh, record_vlan.sh and
# record_ipv6.sh hold: link types, VLAN tags, extension headers, fragments, the families of a
# mixed capture; that each set of twins holds the same segments in the same order with the same
# counts; and that the counts files beside the captures are tshark's. Prints what it found and
# exits with 1 on the first thing that is not as recorded. Needs tshark, capinfos and tcpdump.
set -euo pipefail
dir=$(realpath -m "${1:-$(dirname "$0")/../tests/data}")
tools=$(cd "$(dirname "$0")" && pwd)
PY=${PY:-/usr/bin/python3}
cd "$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }
ts() { tshark -n -r "$@" 2>/dev/null; }

echo "== link types, packets, snap lengths"
for f in linktwins-*.pcap vlan-*.pcap ipv6-*.pcap linktypes-mixed.pcapng; do
    printf '%-28s %s\n' "$f" "$(capinfos -T -r -E -c -l "$f" | cut -f2- | tr '\t' ' ')"
done

echo "== counts files are tshark's"
for f in linktwins-*.pcap vlan-*.pcap ipv6-*.pcap; do
    for m in counts windows rexmit; do
        "$PY" "$tools/tshark_counts.py" $m "$f" | cmp -s - "${f%.pcap}.$m" || fail "$f $m"
    done
done
"$PY" "$tools/tshark_counts.py" counts ipv6-frag.pcap -o ipv6.defragment:TRUE |
    cmp -s - ipv6-frag.reassembled.counts || fail "ipv6-frag reassembled counts"
echo "all agree"

# twins FILE...: the same segments, in the same order, with the same counts; the stamps apart.
twins() {
    local f first=$1 d
    for f in "$@"; do
        ts "$f" -T fields -e ip.src -e tcp.srcport -e tcp.seq_raw -e tcp.ack_raw -e tcp.flags \
            -e ip.len -e tcp.len -e tcp.window_size_value -e tcp.options >"/tmp/twin.$$.$f"
    done
    for f in "${@:2}"; do
        cmp -s "/tmp/twin.$$.$first" "/tmp/twin.$$.$f" || fail "$first and $f differ"
        for m in counts windows rexmit; do
            cmp -s "${first%.pcap}.$m" "${f%.pcap}.$m" || fail "$first and $f: $m"
        done
        d=$(paste <(ts "$first" -T fields -e frame.time_epoch) \
            <(ts "$f" -T fields -e frame.time_epoch) |
            awk '{d = ($2 - $1) * 1e6; if (d < 0) d = -d; if (d > m) m = d} END {print m}')
        echo "$first = $f: $(wc -l <"/tmp/twin.$$.$f") segments in the same order," \
            "same counts, stamps at most $d us apart"
    done
    rm -f /tmp/twin.$$.*
}

echo "== link-layer twins"
twins linktwins-ether.pcap linktwins-sll2.pcap linktwins-sll.pcap
echo "SLL2 headers (frames: packet type, interface index, ARPHRD type, source, protocol):"
ts linktwins-sll2.pcap -T fields -e sll.pkttype -e sll.ifindex -e sll.hatype -e sll.src.eth \
    -e sll.etype | sort | uniq -c
echo "SLL headers (frames: packet type, ARPHRD type, source, protocol):"
ts linktwins-sll.pcap -T fields -e sll.pkttype -e sll.hatype -e sll.src.eth -e sll.etype |
    sort | uniq -c
echo "retransmissions (tshark's analysis) in linktwins-ether.pcap:" \
    "$(ts linktwins-ether.pcap -Y tcp.analysis.retransmission | wc -l)"

echo "== VLAN tags (frames: outer type, protocol stack, 802.1ad priority and id, 802.1Q" \
    "priority and id)"
for f in vlan-*.pcap; do
    echo "$f:"
    ts "$f" -T fields -e eth.type -e frame.protocols -e ieee8021ad.priority -e ieee8021ad.id \
        -e vlan.priority -e vlan.id | sed 's/:data\t/\t/' | sort | uniq -c
done
ts vlan-qinq-tagged.pcap -c 1 -x | sed -n 1,2p
twins vlan-8021q-tagged.pcap vlan-8021q-untagged.pcap
twins vlan-qinq-tagged.pcap vlan-qinq-untagged.pcap

echo "== IPv6: protocol stacks (frames: stack)"
for f in ipv6-bulk-loss.pcap ipv6-http.pcap ipv6-mixed.pcap ipv6-exthdr.pcap; do
    echo "$f:"
    ts "$f" -T fields -e frame.protocols | sed 's/:data$//; s/:http.*/:http/' | sort | uniq -c
done
echo "ipv6-frag.pcap (not reassembled):"
ts ipv6-frag.pcap -o ipv6.defragment:FALSE -T fields -e frame.protocols | sort | uniq -c
echo "ipv6-frag.pcap fragments (frame, ident, offset, more, IPv6 payload length, TCP header):"
ts ipv6-frag.pcap -o ipv6.defragment:FALSE -Y ipv6.fraghdr -T fields -e frame.number \
    -e ipv6.fraghdr.ident -e ipv6.fraghdr.offset -e ipv6.fraghdr.more -e ipv6.plen -e tcp.srcport
echo "ipv6-bulk-loss.pcap retransmissions (tshark's analysis):" \
    "$(ts ipv6-bulk-loss.pcap -Y tcp.analysis.retransmission | wc -l)"
echo "ipv6-http.pcap requests (stream, method, URI, version, Connection) and responses:"
ts ipv6-http.pcap -Y http -T fields -e tcp.stream -e http.request.method -e http.request.uri \
    -e http.request.version -e http.connection -e http.response.code -e http.content_length
echo "ipv6-mixed.pcap: TCP segments per IP version, and connections in the order they began:"
ts ipv6-mixed.pcap -T fields -e ip.version | sort | uniq -c
ts ipv6-mixed.pcap -Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e ip.version |
    tr '\n' ' '
echo
echo "runs of one version in a row: $(ts ipv6-mixed.pcap -T fields -e ip.version | uniq | wc -l)"

echo "== pcapng with two link types"
capinfos linktypes-mixed.pcapng | grep -E 'Number of interfaces|Encapsulation =|Number of packets ='
ts linktypes-mixed.pcapng -T fields -e frame.interface_id | sort | uniq -c
if msg=$(tcpdump -r linktypes-mixed.pcapng -w /dev/null 2>&1); then
    fail "libpcap read linktypes-mixed.pcapng"
fi
echo "libpcap: $(echo "$msg" | tail -1)"
cmp -s linktypes-mixed.if0.counts linktypes-mixed.if1.counts || fail "the interfaces' counts"
echo "both interfaces: the same counts"
# The split that the manual page gives: tshark keeps one interface's packets (as pcapng), and
# editcap writes them as a pcap file of that interface's link type, which libpcap reads.
split=$(mktemp -d)
trap 'rm -rf "$split"' EXIT
for i in "0 ether EN10MB" "1 linux-sll LINUX_SLL"; do
    read -r n encap dlt <<< "$i"
    tshark -r linktypes-mixed.pcapng -Y "frame.interface_id == $n" -w "$split/if$n.pcapng" \
        2>/dev/null || fail "tshark kept interface $n"
    editcap -F pcap -T "$encap" "$split/if$n.pcapng" "$split/if$n.pcap" ||
        fail "editcap wrote interface $n as pcap"
    got=$(tcpdump -r "$split/if$n.pcap" 2>&1 >/dev/null | grep -o "link-type [A-Z0-9_]*")
    [ "$got" = "link-type $dlt" ] || fail "interface $n split as $got"
    [ "$(tcpdump -r "$split/if$n.pcap" 2>/dev/null | wc -l)" = 26 ] ||
        fail "interface $n split: not 26 packets"
done
echo "split per interface with tshark and editcap: 26 packets each, read by libpcap"
