#!/usr/bin/env bash
# Records the TCP-over-IPv6 captures in tests/data, each between two fresh namespaces c23-6a
# (fd23:6::1 and 10.123.6.1: the clients and the capture point) and c23-6b (fd23:6::2 and
# 10.123.6.2: the servers), joined by a veth:
#   ipv6-bulk-loss.pcap  a bulk upload of 300000 bytes over IPv6; nftables in c23-6b drops the
#                        8th, 41st, 74th, ... full-sized segment that reaches it (1 in 33,
#                        retransmissions counted), after the capture at the sender
#   ipv6-http.pcap       curl -6 to python's http.server listening on [::]:80 (HTTP/1.1):
#                        three requests on one kept-alive connection, an HTTP/1.0 request, and
#                        a request with "Connection: close" for a page that does not exist
#   ipv6-mixed.pcap      IPv4 and IPv6 connections in one capture, interleaved in time: an IPv6
#                        upload and an IPv4 download at the same time, both slowed by tbf on
#                        the veth, with request/response connections over IPv4 and IPv6 in
#                        turn while they run; nftables in c23-6b drops 1 in 29 of the
#                        full-sized segments to port 5001 (both families) on input
#   ipv6-exthdr.pcap     TCP behind extension headers, set as sticky socket options: a hop-by-
#                        hop options header; a destination options header both ways (the
#                        listening socket has one too, which its connections inherit); and the
#                        chain hop-by-hop, destination options, routing (segment routing, type
#                        4, no segment left), destination options
#   ipv6-frag.pcap       TCP over IPv6 in fragments, which Linux never sends: the client is
#                        tools/frag6_client.py (scapy, frames written on the veth) talking to a
#                        real listening socket, whose stack reassembles and answers them
# Beside each capture, tshark's counts (tools/tshark_counts.py: .counts, .windows, .rexmit),
# IPv6 fragments not reassembled; for the fragments also ipv6-frag.reassembled.counts, with
# tshark's reassembly.
#
# Needs root, iproute2, ethtool, nftables, tcpdump, tshark, taskset, curl, python3 and (for
# the fragments) python3-scapy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/record_lib.sh"
rec_need ip tc ethtool nft tcpdump tshark taskset curl
rec_pin "$@"
"$PY" -c 'import scapy' 2>/dev/null || { echo "$0: $PY has no scapy" >&2; exit 1; }
dir=$(realpath -m "${1:-$here/../tests/data}")
A=c23-6a B=c23-6b
MA=02:23:06:00:00:01 MB=02:23:06:00:00:02
work=$(mktemp -d)
trap 'rec_cleanup; rm -rf "$work"' EXIT
# Only the two hosts' own addresses: no neighbour discovery (the neighbours are static),
# no multicast listener reports or router solicitations (link-local sources).
only='ip6 and src net fd23::/16 and dst net fd23::/16 and not icmp6'

setup() {
    rec_ns $A $B
    rec_veth $A veth-a $MA $B veth-b $MB
    ip -n $A addr add 10.123.6.1/24 dev veth-a
    ip -n $B addr add 10.123.6.2/24 dev veth-b
    ip -n $A addr add fd23:6::1/64 dev veth-a nodad
    ip -n $B addr add fd23:6::2/64 dev veth-b nodad
    ip -n $A neigh replace 10.123.6.2 lladdr $MB dev veth-a nud permanent
    ip -n $B neigh replace 10.123.6.1 lladdr $MA dev veth-b nud permanent
    ip -n $A neigh replace fd23:6::2 lladdr $MB dev veth-a nud permanent
    ip -n $B neigh replace fd23:6::1 lladdr $MA dev veth-b nud permanent
}

finish() { # finish CAPTURE LOG: stops the run, deletes its namespaces, counts
    rec_stop_dumps "$2"
    rec_cleanup
    rec_counts "$1"
    ls -l "$1"
}

# ipv6-bulk-loss.pcap
setup
ip netns exec $B nft -f - <<'NFT'
table inet loss {
    chain input {
        type filter hook input priority 0;
        tcp dport 5001 meta length > 1000 numgen inc mod 33 == 7 drop
    }
}
NFT
rec_bg ip netns exec $B "$PY" "$here/record_servers.py" fd23:6::2
sleep 0.5
rec_dump "$work/dump.log" $A -i veth-a -s 128 -w "$dir/ipv6-bulk-loss.pcap" "ip6 and tcp port 5001"
sleep 1
ip netns exec $A "$PY" "$here/record_clients.py" fd23:6::2 up:300000
sleep 1
finish "$dir/ipv6-bulk-loss.pcap" "$work/dump.log"

# ipv6-http.pcap
setup
mkdir -p "$work/www"
for i in $(seq 1 40); do echo "<p>line $i of a small page served over IPv6</p>"; done \
    >"$work/www/index.html"
head -c 12000 /dev/zero | tr '\0' 'x' >"$work/www/blob.txt"
(cd "$work/www" && exec ip netns exec $B "$PY" -m http.server --bind :: --protocol HTTP/1.1 80) \
    >/dev/null 2>&1 &
REC_PIDS+=($!)
sleep 1
# Bound to ::, with IPv4 too (ss shows such a socket as *:80).
ip netns exec $B ss -Hltn 'sport = :80' | grep -Eq '(\[::\]|\*):80 ' ||
    { echo "$0: no server on [::]:80" >&2; exit 1; }
rec_dump "$work/dump.log" $A -i veth-a -w "$dir/ipv6-http.pcap" "ip6 and tcp port 80"
sleep 1
u='http://[fd23:6::2]'
ip netns exec $A curl -6 -sS -o /dev/null -o /dev/null -o /dev/null \
    "$u/index.html" "$u/blob.txt" "$u/index.html"
ip netns exec $A curl -6 -sS -o /dev/null --http1.0 "$u/blob.txt"
ip netns exec $A curl -6 -sS -o /dev/null -H 'Connection: close' "$u/missing.html"
sleep 1
finish "$dir/ipv6-http.pcap" "$work/dump.log"

# ipv6-mixed.pcap
setup
for ns in $A $B; do
    dev=veth-a
    [ "$ns" = $B ] && dev=veth-b
    ip netns exec "$ns" tc qdisc add dev $dev root tbf rate 4mbit burst 8kb limit 1mb
done
ip netns exec $B nft -f - <<'NFT'
table inet loss {
    chain input {
        type filter hook input priority 0;
        tcp dport 5001 meta length > 1000 numgen inc mod 29 == 5 drop
    }
}
NFT
rec_bg ip netns exec $B "$PY" "$here/record_servers.py" ::
sleep 0.5
rec_dump "$work/dump.log" $A -i veth-a -s 128 -w "$dir/ipv6-mixed.pcap" \
    "tcp and ((host 10.123.6.1 and host 10.123.6.2) or (host fd23:6::1 and host fd23:6::2))"
sleep 1
c() { ip netns exec $A "$PY" "$here/record_clients.py" "$@"; }
c 10.123.6.2 rr:100
c fd23:6::2 rr:100
c fd23:6::2 up:200000 &
up=$!
c 10.123.6.2 down:150000 &
down=$!
for step in rr:500 rr:2000,300 rr:4000 rr:50; do
    sleep 0.02
    c 10.123.6.2 $step
    sleep 0.02
    c fd23:6::2 $step
done
wait $up $down
c 10.123.6.2 up:20000
sleep 1
finish "$dir/ipv6-mixed.pcap" "$work/dump.log"

# ipv6-exthdr.pcap
setup
ip netns exec $B sysctl -qw net.ipv6.conf.all.seg6_enabled=1 net.ipv6.conf.veth-b.seg6_enabled=1
cat >"$work/exthdr.py" <<'PY'
import socket, sys, threading
IPPROTO_IPV6 = socket.IPPROTO_IPV6
HOPOPTS, RTHDRDSTOPTS, RTHDR, DSTOPTS = 54, 55, 57, 59  # from <linux/in6.h>
# The kernel fills in each header's next-header byte. Option 0x1e is the experimental type
# (RFC 4727) whose top bits say "skip it if unknown".
hbh = bytes([0, 0, 0x1E, 4, 0x23, 0x23, 0x23, 0x23])
dst = bytes([0, 1, 0x1E, 12]) + bytes(range(12))
srh = lambda a: bytes([0, 2, 4, 0, 0, 0, 0, 0]) + socket.inet_pton(socket.AF_INET6, a)

def server(port, opts):
    s = socket.socket(socket.AF_INET6)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    for o, v in opts:
        s.setsockopt(IPPROTO_IPV6, o, v)
    s.bind(("fd23:6::2", port)); s.listen(4)
    def serve(c):
        for line in c.makefile("rb"):
            c.sendall(b"e" * int(line))
        c.close()
    def loop():
        while True:
            threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()

def client(port, opts):
    s = socket.socket(socket.AF_INET6)
    for o, v in opts:
        s.setsockopt(IPPROTO_IPV6, o, v)
    s.connect(("fd23:6::2", port))
    for n in (300, 3000):
        s.sendall(b"%d\n" % n)
        got = 0
        while got < n:
            got += len(s.recv(65536))
    s.close()

if sys.argv[1] == "server":
    server(7007, [])
    server(7008, [(DSTOPTS, dst)])
    threading.Event().wait()
else:
    client(7007, [(HOPOPTS, hbh)])
    client(7008, [(DSTOPTS, dst)])
    client(7007, [(HOPOPTS, hbh), (RTHDRDSTOPTS, dst), (RTHDR, srh("fd23:6::2")),
                  (DSTOPTS, dst)])
PY
rec_bg ip netns exec $B "$PY" "$work/exthdr.py" server
sleep 0.5
rec_dump "$work/dump.log" $A -i veth-a -w "$dir/ipv6-exthdr.pcap" "$only"
sleep 1
ip netns exec $A "$PY" "$work/exthdr.py" client
sleep 1
finish "$dir/ipv6-exthdr.pcap" "$work/dump.log"

# ipv6-frag.pcap
setup
# The client's own stack must not answer the server (it has no socket for the connection):
# its input drops the server's segments, after the capture.
ip netns exec $A nft -f - <<'NFT'
table inet scapy {
    chain input {
        type filter hook input priority 0;
        ip6 saddr fd23:6::2 tcp sport 5001 tcp dport 40023 drop
    }
}
NFT
rec_bg ip netns exec $B "$PY" "$here/record_servers.py" fd23:6::2
sleep 0.5
rec_dump "$work/dump.log" $A -i veth-a -w "$dir/ipv6-frag.pcap" "$only"
sleep 1
timeout 30 ip netns exec $A "$PY" "$here/frag6_client.py" veth-a $MA $MB fd23:6::1 fd23:6::2 5001
sleep 1
finish "$dir/ipv6-frag.pcap" "$work/dump.log"
"$PY" "$here/tshark_counts.py" counts "$dir/ipv6-frag.pcap" -o ipv6.defragment:TRUE \
    >"$dir/ipv6-frag.reassembled.counts"
