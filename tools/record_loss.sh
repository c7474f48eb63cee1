#!/usr/bin/env bash
# Records tests/data/bulk-loss.pcap: a bulk TCP transfer between two network namespaces of our
# own (10.99.0.1 -> 10.99.0.2), with about 3% of the data segments dropped by nftables at the
# receiver, so that the capture (taken at the sender) holds every original and every
# retransmission. Needs root, iproute2, nftables, tcpdump and python3.
set -euo pipefail
out=${1:-"$(dirname "$0")/../tests/data/bulk-loss.pcap"}
out=$(realpath -m "$out")
A=segscope-a B=segscope-b
cleanup() {
    [ -n "${dump:-}" ] && kill "$dump" 2>/dev/null || true
    [ -n "${srv:-}" ] && kill "$srv" 2>/dev/null || true
    ip netns del $A 2>/dev/null || true
    ip netns del $B 2>/dev/null || true
}
trap cleanup EXIT
cleanup
ip netns add $A
ip netns add $B
ip link add veth-a netns $A type veth peer name veth-b netns $B
ip -n $A addr add 10.99.0.1/24 dev veth-a
ip -n $B addr add 10.99.0.2/24 dev veth-b
ip -n $A link set veth-a up
ip -n $B link set veth-b up
ip -n $A link set lo up
ip -n $B link set lo up
ip netns exec $A ethtool -K veth-a tso off gso off gro off >/dev/null 2>&1 || true
ip netns exec $B ethtool -K veth-b tso off gso off gro off >/dev/null 2>&1 || true
ip netns exec $B nft -f - <<'NFT'
table inet loss {
    chain input {
        type filter hook input priority 0;
        tcp dport 5001 meta length > 100 numgen random mod 100 < 3 drop
    }
}
NFT

ip netns exec $B python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.99.0.2", 5001)); s.listen(1)
c, _ = s.accept()
while c.recv(65536): pass
c.close()
' &
srv=$!
sleep 0.5
ip netns exec $A tcpdump -i veth-a -s 96 -U -w "$out" 'tcp port 5001' >/dev/null 2>&1 &
dump=$!
sleep 1
ip netns exec $A python3 -c '
import socket
s = socket.create_connection(("10.99.0.2", 5001))
s.sendall(b"x" * 300000)
s.shutdown(socket.SHUT_WR)
s.recv(1)
s.close()
'
sleep 1
kill "$dump"; wait "$dump" 2>/dev/null || true
dump=
ls -l "$out"
