# shellcheck shell=bash
# Shared by the recording scripts (tools/record_*.sh): network namespaces joined by veth pairs,
# offloads off, receive processing on one CPU, and a cleanup that ends what the script started.
# Sourced, not run. Needs root, iproute2, ethtool, tcpdump and taskset.

# All of a recording runs on one CPU, and every veth hands its received packets to the same
# CPU (rps_cpus), so that no flow's packets are reordered between the CPUs' backlogs.
REC_CPU=${REC_CPU:-3}
REC_TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PY=${PY:-/usr/bin/python3}
REC_NS=()
REC_PIDS=()

rec_need() {
    local t
    for t in "$@"; do
        command -v "$t" >/dev/null || { echo "$0: $t is needed and not installed" >&2; exit 1; }
    done
}

# Runs the calling script again under taskset unless it already is.
rec_pin() {
    if [ -z "${REC_PINNED:-}" ]; then
        REC_PINNED=1 exec taskset -c "$REC_CPU" "$BASH" "$0" "$@"
    fi
}

rec_cleanup_pids() {
    local p
    for p in "${REC_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${REC_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    REC_PIDS=()
}

rec_cleanup() {
    local ns
    rec_cleanup_pids
    for ns in "${REC_NS[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    REC_NS=()
}

# rec_ns NAME...: fresh namespaces with their loopback up (an old one of the same name goes).
rec_ns() {
    local ns
    for ns in "$@"; do
        ip netns del "$ns" 2>/dev/null || true
        ip netns add "$ns"
        REC_NS+=("$ns")
        ip -n "$ns" link set lo up
    done
}

# rec_veth NS_A DEV_A MAC_A NS_B DEV_B MAC_B: a veth pair between two namespaces (both ends may
# be in one), up, with segmentation, receive offloads and checksum offloads off so that the
# captured segments are the ones on the wire and carry their real checksums.
rec_veth() {
    local mask
    mask=$(printf %x $((1 << REC_CPU)))
    ip link add "$2" netns "$1" address "$3" type veth peer name "$5" netns "$4" address "$6"
    set -- "$1" "$2" "$4" "$5"
    while [ $# -gt 0 ]; do
        ip netns exec "$1" ethtool -K "$2" tso off gso off gro off tx off rx off >/dev/null
        ip netns exec "$1" sh -c "echo $mask > /sys/class/net/$2/queues/rx-0/rps_cpus"
        ip -n "$1" link set "$2" up
        shift 2
    done
}

# rec_bg CMD...: runs CMD in the background and remembers it for the cleanup.
rec_bg() {
    "$@" &
    REC_PIDS+=($!)
}

# rec_dump LOG NS TCPDUMP-ARGS...: a tcpdump in NS, its messages in LOG.
rec_dump() {
    local log=$1 ns=$2
    shift 2
    ip netns exec "$ns" tcpdump --immediate-mode -U "$@" >"$log" 2>&1 &
    REC_PIDS+=($!)
}

# rec_stop_dumps LOG...: ends every background process, then fails unless each tcpdump wrote
# every packet that its filter took and the kernel dropped none.
rec_stop_dumps() {
    local log got took
    rec_cleanup_pids
    for log in "$@"; do
        got=$(sed -n 's/^\([0-9]*\) packets captured$/\1/p' "$log")
        took=$(sed -n 's/^\([0-9]*\) packets received by filter$/\1/p' "$log")
        if [ -z "$got" ] || [ "$got" != "$took" ] || ! grep -q '^0 packets dropped by kernel' "$log"
        then
            echo "$0: capture incomplete:" >&2
            cat "$log" >&2
            exit 1
        fi
    done
}

# rec_counts CAPTURE [TSHARK-OPTION...]: tshark's counts beside the capture (.counts, .windows
# and .rexmit, by tools/tshark_counts.py).
rec_counts() {
    local cap=$1 m
    shift
    for m in counts windows rexmit; do
        "$PY" "$REC_TOOLS/tshark_counts.py" $m "$cap" "$@" >"${cap%.*}.$m"
    done
}
