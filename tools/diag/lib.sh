# Shared part of the tools/diag/record_*.sh scripts, which record the captures of
# tests/data/diag/ with the ground truth of each (see tests/data/diag/README.md).
#
# Topology, three network namespaces of our own:
#
#   x26-cli            x26-rtr                                        x26-srv
#   client  x26-c ==== x26-rc [relay U] x26-ma ==== x26-mb [relay D] x26-rs ==== x26-s  server
#   10.126.0.1                           ^ capture                                10.126.0.2
#   fd26::1                                                                        fd26::2
#
# The two relays (tools/diag/relay.c) are user-space Ethernet bridges; between them
# runs a veth pair inside x26-rtr, and tcpdump captures on its end x26-ma. For the
# client's data, relay U acts before the capture point and relay D after it; for the
# server's segments the other way round. All path delay is in relay D, so the capture
# point sits at the client's end of the path: it sees the client's segments as the
# client sent them (plus what relay U did) and the server's as the client receives them
# (less what relay U does). A tbf bottleneck, where an experiment has one, is on x26-rs,
# after relay D.
#
# Needs root, iproute2, nftables is not used, tcpdump, tshark (for the second opinion),
# python3, a C compiler, and /usr/sbin/ethtool to turn the offloads off.
set -euo pipefail

DIAG_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$DIAG_DIR/../.." && pwd)
OUT_DIR=${DIAG_OUT:-$ROOT/tests/data/diag}
NS_CLI=x26-cli NS_RTR=x26-rtr NS_SRV=x26-srv
IP4_CLI=10.126.0.1 IP4_SRV=10.126.0.2 IP6_CLI=fd26::1 IP6_SRV=fd26::2
PORT=5001
SNAP=128
# One CPU for each part of the path, so that every veth's receive processing and every
# process of a direction stay on one CPU and the path itself keeps frames in order.
CPU_CLI=${DIAG_CPU_BASE:-8}
CPU_RU=$((CPU_CLI + 1)) CPU_RD=$((CPU_CLI + 2)) CPU_SRV=$((CPU_CLI + 3)) CPU_DUMP=$((CPU_CLI + 4))
ETHTOOL=/usr/sbin/ethtool

diag_fail() {
    echo "diag: $*" >&2
    exit 1
}

diag_ns() { ip netns exec "$@"; }

diag_cleanup() {
    local p
    for p in ${DIAG_PIDS:-}; do
        kill "$p" 2>/dev/null || true
    done
    for p in ${DIAG_PIDS:-}; do
        wait "$p" 2>/dev/null || true
    done
    DIAG_PIDS=
    ip netns del $NS_CLI 2>/dev/null || true
    ip netns del $NS_RTR 2>/dev/null || true
    ip netns del $NS_SRV 2>/dev/null || true
    [ -n "${WORK:-}" ] && [ -z "${DIAG_KEEP:-}" ] && rm -rf "$WORK"
    return 0
}

# diag_init NAME: checks the tools, builds the relay, makes the work directory.
diag_init() {
    NAME=$1
    [ "$(id -u)" = 0 ] || diag_fail "must run as root"
    [ -x $ETHTOOL ] || diag_fail "$ETHTOOL is missing: the offloads cannot be turned off"
    local t
    for t in ip tc tcpdump tshark python3 cc taskset nstat; do
        command -v $t >/dev/null || diag_fail "$t is missing"
    done
    WORK=$(mktemp -d /tmp/x26-diag.XXXXXX)
    DIAG_PIDS=
    trap diag_cleanup EXIT
    diag_cleanup_ns_only
    cc -O2 -Wall -Wextra -Werror -o "$WORK/relay" "$DIAG_DIR/relay.c"
    mkdir -p "$OUT_DIR"
    PARAMS=$WORK/params
    : >"$PARAMS"
    diag_param experiment "$NAME"
}

diag_cleanup_ns_only() {
    ip netns del $NS_CLI 2>/dev/null || true
    ip netns del $NS_RTR 2>/dev/null || true
    ip netns del $NS_SRV 2>/dev/null || true
}

# diag_param KEY VALUE...: one line of what the experiment set up, for the truth file.
diag_param() {
    local k=$1
    shift
    echo "$k $*" >>"$PARAMS"
}

diag_offloads_off() { # NS DEV
    diag_ns "$1" $ETHTOOL -K "$2" rx off tx off sg off tso off gso off gro off >/dev/null 2>&1 ||
        diag_fail "ethtool could not turn the offloads off on $2"
    local f
    for f in tcp-segmentation-offload generic-segmentation-offload generic-receive-offload \
        tx-checksumming; do
        diag_ns "$1" $ETHTOOL -k "$2" | grep -q "^$f: off" ||
            diag_fail "$f still on on $2"
    done
}

diag_rps() { # NS DEV CPU
    diag_ns "$1" sh -c "printf '%x' $((1 << $3)) > /sys/class/net/$2/queues/rx-0/rps_cpus"
}

mac_of() { # NS DEV
    diag_ns "$1" cat "/sys/class/net/$2/address"
}

# diag_topology: the three namespaces, the veths, addresses, static neighbours.
diag_topology() {
    local ns
    for ns in $NS_CLI $NS_RTR $NS_SRV; do
        ip netns add $ns
        diag_ns $ns ip link set lo up
    done
    ip link add x26-c netns $NS_CLI type veth peer name x26-rc netns $NS_RTR
    ip link add x26-s netns $NS_SRV type veth peer name x26-rs netns $NS_RTR
    diag_ns $NS_RTR ip link add x26-ma type veth peer name x26-mb
    # The router namespace has no addresses: the relays move every frame, and its own
    # stack must not send anything (no IPv6 autoconfiguration).
    diag_ns $NS_RTR sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    for ns in $NS_CLI $NS_SRV; do
        diag_ns $ns sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
            net.ipv6.conf.all.accept_ra=0 net.ipv6.conf.default.accept_ra=0 \
            net.ipv6.conf.default.router_solicitations=0
        # The stock TCP of the machine, stated rather than inherited. The congestion
        # control is set on each socket (endpoint.py --cc): a namespace may only make
        # the machine's allowed ones its default.
        diag_ns $ns sysctl -qw net.ipv4.tcp_sack=1 net.ipv4.tcp_timestamps=1 net.ipv4.tcp_dsack=1 \
            net.ipv4.tcp_window_scaling=1 net.ipv4.tcp_no_metrics_save=1
    done
    local d
    for d in x26-rc x26-ma x26-mb x26-rs; do
        diag_ns $NS_RTR ip link set $d up
        diag_offloads_off $NS_RTR $d
    done
    diag_ns $NS_CLI ip addr add $IP4_CLI/24 dev x26-c
    diag_ns $NS_CLI ip addr add $IP6_CLI/64 dev x26-c nodad
    diag_ns $NS_SRV ip addr add $IP4_SRV/24 dev x26-s
    diag_ns $NS_SRV ip addr add $IP6_SRV/64 dev x26-s nodad
    diag_ns $NS_CLI ip link set x26-c up
    diag_ns $NS_SRV ip link set x26-s up
    diag_offloads_off $NS_CLI x26-c
    diag_offloads_off $NS_SRV x26-s
    diag_rps $NS_CLI x26-c $CPU_CLI
    diag_rps $NS_RTR x26-rc $CPU_RU
    diag_rps $NS_RTR x26-ma $CPU_RU
    diag_rps $NS_RTR x26-mb $CPU_RD
    diag_rps $NS_RTR x26-rs $CPU_RD
    diag_rps $NS_SRV x26-s $CPU_SRV
    # Static neighbours: no ARP or neighbour discovery during a transfer.
    local mc ms
    mc=$(mac_of $NS_CLI x26-c)
    ms=$(mac_of $NS_SRV x26-s)
    diag_ns $NS_CLI ip neigh replace $IP4_SRV lladdr "$ms" dev x26-c nud permanent
    diag_ns $NS_CLI ip neigh replace $IP6_SRV lladdr "$ms" dev x26-c nud permanent
    diag_ns $NS_SRV ip neigh replace $IP4_CLI lladdr "$mc" dev x26-s nud permanent
    diag_ns $NS_SRV ip neigh replace $IP6_CLI lladdr "$mc" dev x26-s nud permanent
    diag_param path "client x26-c -> relay U (x26-rc..x26-ma) -> capture at x26-ma -> relay D (x26-mb..x26-rs) -> server x26-s"
    diag_param tcp "sack=1 timestamps=1 dsack=1 wscale=1 mtu=1500"
    diag_param kernel "$(uname -r)"
}

# diag_expect CONN DIR WHAT FORMULA [CHECK...] -- WORDS: an expected finding, written into
# the truth file with FORMULA's value; a CHECK that fails fails the recording (truth.py).
diag_expect() {
    echo "expect $*" >>"$PARAMS"
}

# diag_offsets SEED N LO HI GAP: N data offsets drawn at random (seeded, so that each
# run of a script impairs the same bytes) in [LO, HI), at least GAP apart, comma-separated.
diag_offsets() {
    python3 - "$@" <<'PY'
import random, sys
seed, n, lo, hi, gap = map(int, sys.argv[1:])
r = random.Random(seed)
while True:
    offs = sorted(r.randrange(lo, hi) for _ in range(n))
    if all(b - a >= gap for a, b in zip(offs, offs[1:])):
        break
print(",".join(map(str, offs)))
PY
}

# diag_tbf RATE BURST LIMIT: a token-bucket bottleneck on x26-rs (towards the server).
diag_tbf() {
    diag_ns $NS_RTR tc qdisc replace dev x26-rs root tbf rate "$1" burst "$2" limit "$3"
    diag_param bottleneck "tbf on x26-rs towards the server, after the capture point: rate $1 burst $2 limit $3"
}

# diag_relays "ARGS OF U" "ARGS OF D": starts both relays, each on its own CPU.
diag_relays() {
    local u=$1 d=$2
    diag_param relay_u "${u:-(forwards only)}"
    diag_param relay_d "${d:-(forwards only)}"
    mkfifo "$WORK/ru.ready" "$WORK/rd.ready"
    # shellcheck disable=SC2086
    ip netns exec $NS_RTR taskset -c $CPU_RU "$WORK/relay" -n U -a x26-rc -b x26-ma -S $SNAP -p $PORT \
        -l "$WORK/relay-u.log" $u >"$WORK/ru.ready" &
    DIAG_PIDS="$DIAG_PIDS $!"
    RELAY_U=$!
    # shellcheck disable=SC2086
    ip netns exec $NS_RTR taskset -c $CPU_RD "$WORK/relay" -n D -a x26-mb -b x26-rs -S $SNAP -p $PORT \
        -l "$WORK/relay-d.log" $d >"$WORK/rd.ready" &
    DIAG_PIDS="$DIAG_PIDS $!"
    RELAY_D=$!
    read -r _ <"$WORK/ru.ready" || diag_fail "relay U did not start"
    read -r _ <"$WORK/rd.ready" || diag_fail "relay D did not start"
}

# diag_capture_start: the capture of the experiment, at x26-ma, and two reference
# captures at the endpoints' own interfaces (x26-c, x26-s), which stay in the work
# directory: they show what each end sent and received, from which the truth is derived.
diag_capture_start() {
    PCAP=$OUT_DIR/$NAME.pcap
    DUMPS=
    local ns dev file
    for spec in "$NS_RTR x26-ma $PCAP" "$NS_CLI x26-c $WORK/ref-cli.pcap" "$NS_SRV x26-s $WORK/ref-srv.pcap"; do
        read -r ns dev file <<<"$spec"
        ip netns exec "$ns" taskset -c $CPU_DUMP tcpdump -i "$dev" -s $SNAP --immediate-mode -U -w "$file" \
            "tcp port $PORT" 2>"$WORK/tcpdump-$dev.err" &
        DUMPS="$DUMPS $!"
        DIAG_PIDS="$DIAG_PIDS $!"
    done
    local i
    for dev in x26-ma x26-c x26-s; do
        for i in $(seq 50); do
            grep -q "listening on" "$WORK/tcpdump-$dev.err" 2>/dev/null && break
            sleep 0.1
        done
    done
    sleep 0.2
    diag_param capture "tcpdump -i x26-ma -s $SNAP in $NS_RTR, filter 'tcp port $PORT'"
}

# diag_transfer "SERVER ARGS" "CLIENT ARGS" [v6]: one connection, client to server.
diag_transfer() {
    local sargs=$1 cargs=$2 host=$IP4_SRV listen=$IP4_SRV
    if [ "${3:-}" = v6 ]; then
        host=$IP6_SRV listen=$IP6_SRV
    fi
    diag_param server "endpoint.py server $sargs"
    diag_param client "endpoint.py client --host $host $cargs"
    # shellcheck disable=SC2086
    ip netns exec $NS_SRV taskset -c $CPU_SRV python3 "$DIAG_DIR/endpoint.py" server --host $listen --port $PORT \
        --info "$WORK/srv.info" --ready "$WORK/srv.ready" $sargs &
    local srv=$!
    DIAG_PIDS="$DIAG_PIDS $srv"
    local i
    for i in $(seq 100); do
        [ -e "$WORK/srv.ready" ] && break
        sleep 0.05
    done
    # shellcheck disable=SC2086
    ip netns exec $NS_CLI taskset -c $CPU_CLI python3 "$DIAG_DIR/endpoint.py" client --host $host \
        --port $PORT --info "$WORK/cli.info" $cargs || diag_fail "the client failed"
    wait $srv || diag_fail "the server failed"
}

diag_stop() {
    sleep 1
    local p dev
    # shellcheck disable=SC2086
    kill $DUMPS
    for p in $DUMPS; do wait "$p" 2>/dev/null || true; done
    kill $RELAY_U $RELAY_D
    wait $RELAY_U 2>/dev/null || true
    wait $RELAY_D 2>/dev/null || true
    for dev in x26-ma x26-c x26-s; do
        grep -q "^0 packets dropped by kernel" "$WORK/tcpdump-$dev.err" ||
            diag_fail "tcpdump on $dev dropped packets: $(cat "$WORK/tcpdump-$dev.err")"
    done
    if grep "^# stats" "$WORK/relay-u.log" "$WORK/relay-d.log" | grep -v "dropped 0$"; then
        diag_fail "a relay socket dropped frames"
    fi
    diag_ns $NS_CLI nstat -asz >"$WORK/cli.nstat"
    diag_ns $NS_SRV nstat -asz >"$WORK/srv.nstat"
    diag_ns $NS_RTR tc -s qdisc show dev x26-rs >"$WORK/qdisc"
}

# diag_finish: the truth file and tshark's flags, beside the capture.
diag_finish() {
    python3 "$DIAG_DIR/truth.py" --params "$PARAMS" --pcap "$PCAP" \
        --ulog "$WORK/relay-u.log" --dlog "$WORK/relay-d.log" \
        --cli-info "$WORK/cli.info" --srv-info "$WORK/srv.info" \
        --cli-nstat "$WORK/cli.nstat" --srv-nstat "$WORK/srv.nstat" --qdisc "$WORK/qdisc" \
        --ref-cli "$WORK/ref-cli.pcap" --ref-srv "$WORK/ref-srv.pcap" \
        --out "$OUT_DIR/$NAME.truth"
    "$DIAG_DIR/tshark_flags.sh" "$PCAP" >"$OUT_DIR/$NAME.tshark"
    ls -l "$PCAP" "$OUT_DIR/$NAME.truth" "$OUT_DIR/$NAME.tshark"
}
