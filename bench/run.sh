#!/usr/bin/env bash
# Benchmarks segscope against the floor (libpcap reading every record, bench/baseline.cpp) on
# generated captures, in one run on the same files, and prints ratios against the floor.
#   bench/run.sh [sizes...]        default sizes: 100000 1000000 10000000
# (each mixed size also over IPv6 and with both families: gencap -f 6 and -f 46)
# Needs a Release build in build/ (cmake --preset release && cmake --build --preset release)
# and GNU time. tshark is measured where it is installed, up to TSHARK_MAX packets (default
# 1000000); all graphs (-G) up to GRAPHS_MAX packets (default 1000000).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 10000000)
runs=${RUNS:-3}
tshark_max=${TSHARK_MAX:-1000000}
graphs_max=${GRAPHS_MAX:-1000000}
bin=$PWD/build
data=${BENCH_DIR:-/tmp/segscope-bench}
mkdir -p "$data"
[ -x "$bin/segscope" ] && [ -x "$bin/baseline" ] && [ -x "$bin/gencap" ] ||
    { echo "build the release preset first" >&2; exit 2; }

# best wall time (s) and its peak RSS (KB) of a command over $runs runs, in a scratch directory
measure() {
    local best="" rss="" scratch
    for _ in $(seq "$runs"); do
        scratch=$(mktemp -d "$data/run.XXXXXX")
        local t0 t1
        t0=$(date +%s%N)
        /usr/bin/time -f "%M" -o "$data/time.txt" bash -c 'cd "$1"; shift; "$@" >/dev/null 2>&1' _ "$scratch" "$@" || true
        t1=$(date +%s%N)
        rm -rf "$scratch"
        read -r m < "$data/time.txt"
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$m; fi
    done
    echo "$best $rss"
}

# The same for several option sets of segscope on one file (each a word-split string), run in
# turn in each of $runs rounds: a slow spell of the machine then falls on all of them, not on
# one, and their ratios hold. A line "best rss" each, in order.
measure_alt() {
    local file=$1 i t m
    shift
    local -a best=() rss=()
    for _ in $(seq "$runs"); do
        i=0
        for opts in "$@"; do
            # shellcheck disable=SC2086  # the options are words
            read -r t m < <(runs=1 measure "$bin/segscope" $opts "$file")
            if [ -z "${best[i]:-}" ] || awk "BEGIN{exit !($t < ${best[i]})}"; then
                best[i]=$t
                rss[i]=$m
            fi
            i=$((i + 1))
        done
    done
    for i in "${!best[@]}"; do echo "${best[i]} ${rss[i]}"; done
}

# Start-up time of each command: its best time on a capture of ten packets. The net cost per
# packet leaves it out, so that growth with size is not hidden by it on the small files.
tiny=$data/p10.pcap
[ -f "$tiny" ] && [ "$tiny" -nt "$bin/gencap" ] || "$bin/gencap" -s 1 -n 10 -o "$tiny"
declare -A start
for tool in baseline "-n" "-n -6" "-n -l -r" "-n -l -r -W" "-n -L" "-n -J" "-n -G" tshark; do
    case $tool in
    baseline) read -r t _ < <(measure "$bin/baseline" "$tiny") ;;
    tshark) command -v tshark >/dev/null || continue
            read -r t _ < <(measure tshark -q -z conv,tcp -r "$tiny") ;;
    *) read -r t _ < <(measure "$bin/segscope" $tool "$tiny") ;;
    esac
    start[$tool]=$t
done

# The targets: the mixed traffic of 3.5 M packets (200 open at a time), the floor and each
# command run in turn, MEDIAN_RUNS rounds (default 7); the median of each, over the floor's.
# TARGETS_ONLY=1 stops after them.
big=$data/p3.5m.pcap
[ -f "$big" ] && [ "$big" -nt "$bin/gencap" ] || "$bin/gencap" -s 1 -n 3500000 -c 200 -o "$big"
median_runs=${MEDIAN_RUNS:-7}
declare -a tcmds=("baseline" "-n" "-n -l -r -W" "-n -p" "-n -J" "-n -L")
declare -A tsamples
for _ in $(seq "$median_runs"); do
    for c in "${tcmds[@]}"; do
        if [ "$c" = baseline ]; then set -- "$bin/baseline" "$big"; else set -- "$bin/segscope" $c "$big"; fi
        scratch=$(mktemp -d "$data/run.XXXXXX")
        t0=$(date +%s%N)
        (cd "$scratch" && "$@" >/dev/null 2>&1) || true
        t1=$(date +%s%N)
        rm -rf "$scratch"
        tsamples[$c]="${tsamples[$c]:-} $(( (t1 - t0) / 1000 ))"
    done
done
median() { tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] / 1e6 }'; }
floor_t=$(median "${tsamples[baseline]}")
printf '%-24s %9s %8s   (median of %d interleaved runs, load %s)\n' "3.5M packets" seconds ratio \
    "$median_runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
for c in "${tcmds[@]}"; do
    t=$(median "${tsamples[$c]}")
    awk -v c="$c" -v t="$t" -v b="$floor_t" 'BEGIN { printf "%-24s %9.3f %8.2f\n", (c == "baseline" ? c : "segscope " c), t, t / b }'
done
[ "${TARGETS_ONLY:-}" = 1 ] && exit 0
echo

# added-ns: what the command adds per packet to the floor on the same file.
printf '%-12s %-22s %9s %8s %10s %10s %9s %8s\n' packets tool seconds ratio ns/packet \
    net-ns/pkt added-ns peak-MB
row() {  # label tool-name start-up-key seconds rss packets baseline-seconds
    awk -v l="$1" -v name="$2" -v s="${start[$3]}" -v t="$4" -v m="$5" -v n="$6" -v b="$7" 'BEGIN {
        net = (t - s) * 1e9 / n
        printf "%-12s %-22s %9.3f %8.2f %10.1f %10.1f %9.1f %8.1f\n", l, name, t,
               (b > 0 ? t / b : 0), t * 1e9 / n, (net > 0 ? net : 0), (t - b) * 1e9 / n, m / 1024 }'
}
# One long bulk transfer with some loss: the segment store must keep the cost per packet flat.
for n in 100000 1000000; do
    file=$data/bulk$n.pcap
    [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -s 2 -n "$n" -c 1 -b 4000000000 -o "$file"
    read -r base base_rss < <(measure "$bin/baseline" "$file")
    read -r t m < <(measure "$bin/segscope" -n -l -r "$file")
    row "bulk $n" "segscope -n -l -r" "-n -l -r" "$t" "$m" "$n" "$base"
done
for n in "${sizes[@]}" conns; do
    if [ "$n" = conns ]; then
        file=$data/conns1e5.pcap
        [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -s 1 -n 1000000 -c 100000 -o "$file"
        n=1000000
        label="1e6/1e5conn"
    else
        file=$data/p$n.pcap
        [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -s 1 -n "$n" -o "$file"
        label=$n
    fi
    read -r base base_rss < <(measure "$bin/baseline" "$file")
    row "$label" baseline baseline "$base" "$base_rss" "$n" "$base"
    read -r t m < <(measure "$bin/segscope" -n "$file")
    row "$label" "segscope -n" "-n" "$t" "$m" "$n" "$base"
    # The long report with all its rows, the losses and limits module (within 15% of its time,
    # 20% of its memory) and the connection records (every figure of -l -r -W, to
    # connections.jsonl in the scratch directory: within 10% of its time), in turn.
    mapfile -t alt < <(measure_alt "$file" "-n -l -r -W" "-n -L" "-n -J")
    read -r t m <<< "${alt[0]}"
    row "$label" "segscope -n -l -r -W" "-n -l -r -W" "$t" "$m" "$n" "$base"
    long_t=$t long_m=$m
    read -r t m <<< "${alt[1]}"
    row "$label" "segscope -n -L" "-n -L" "$t" "$m" "$n" "$base"
    awk -v t="$t" -v l="$long_t" -v m="$m" -v lm="$long_m" -v name="$label" 'BEGIN {
        printf "%-12s -n -L over -n -l -r -W: time %.3f, peak memory %.3f\n", "", t / l, m / lm }'
    read -r t m <<< "${alt[2]}"
    row "$label" "segscope -n -J" "-n -J" "$t" "$m" "$n" "$base"
    awk -v t="$t" -v l="$long_t" 'BEGIN {
        printf "%-12s -n -J over -n -l -r -W: time %.3f\n", "", t / l }'
    if [ "$label" = "1e6/1e5conn" ]; then
        conns=$("$bin/segscope" -n "$file" | grep -c '^ *[0-9]*: ')
        for tool in "-n" "-n -L"; do
            read -r t m < <(runs=1 measure "$bin/segscope" $tool "$file")
            awk -v c="$conns" -v m="$m" -v b="$base_rss" -v tool="$tool" 'BEGIN {
                printf "%-12s %d connections, %.0f bytes of peak memory per connection (over the floor), %s\n",
                       "", c, (m - b) * 1024 / c, tool }'
        done
    elif [ "$n" -le "$graphs_max" ]; then
        # every direction of every connection gets three graph files
        read -r t m < <(runs=1 measure "$bin/segscope" -n -G "$file")
        row "$label" "segscope -n -G" "-n -G" "$t" "$m" "$n" "$base"
    fi
    if command -v tshark >/dev/null && [ "$n" -le "$tshark_max" ]; then
        read -r t m < <(runs=1 measure tshark -q -z conv,tcp -r "$file")
        row "$label" "tshark conv,tcp" tshark "$t" "$m" "$n" "$base"
    fi
done

# TCP over IPv6: the same traffic over IPv6 (gencap -f 6: every address a.b.c.d as
# 2001:db8::a.b.c.d), and with every other connection over IPv6 (-f 46); without -6 (its packets
# are counted and skipped) and with it. "over IPv4" is the time of segscope -n -6 on the file over
# that of segscope -n on the IPv4 file of the same traffic, measured beside it.
echo
for n in "${sizes[@]}"; do
    v4=$data/p$n.pcap
    for fam in 6 46; do
        file=$data/p$n-f$fam.pcap
        [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -s 1 -n "$n" -f "$fam" -o "$file"
        label="$n/$fam"
        read -r base base_rss < <(measure "$bin/baseline" "$file")
        row "$label" baseline baseline "$base" "$base_rss" "$n" "$base"
        read -r t m < <(measure "$bin/segscope" -n "$file")
        row "$label" "segscope -n" "-n" "$t" "$m" "$n" "$base"
        read -r t6 m < <(measure "$bin/segscope" -n -6 "$file")
        row "$label" "segscope -n -6" "-n -6" "$t6" "$m" "$n" "$base"
        if [ "$fam" = 6 ]; then
            read -r t4 _ < <(measure "$bin/segscope" -n "$v4")
            awk -v a="$t6" -v b="$t4" 'BEGIN {
                printf "%-12s -n -6 over IPv4 (-n on the IPv4 file, %.3f s): %.3f\n", "", b, a / b }'
        fi
    done
done

# Short connections (ten packets each, 100 open at a time, every one with addresses and ports of
# its own): the cost per connection must stay flat as the connections grow, for the lookups,
# the reports and the graph files. growth is the time over that of the row's previous size
# (for ten times the connections, 10.0 is linear; for the graphs 2.5 and 10.0).
short_sizes=(${SHORT_SIZES:-10000 100000 1000000})
graph_sizes=(${GRAPH_SIZES:-2000 5000 20000})
tshark_conns=${TSHARK_CONNS:-100000}
echo
printf '%-12s %-22s %9s %8s %9s %8s %8s %10s\n' conns tool seconds ratio us/conn growth peak-MB bytes/conn
srow() {  # conns tool seconds rss-KB floor-seconds floor-rss-KB previous-seconds
    awk -v c="$1" -v name="$2" -v t="$3" -v m="$4" -v b="$5" -v bm="$6" -v p="$7" 'BEGIN {
        g = (p > 0 ? sprintf("%.1f", t / p) : "")
        printf "%-12d %-22s %9.3f %8.2f %9.2f %8s %8.1f %10.0f\n", c, name, t, (b > 0 ? t / b : 0),
               t * 1e6 / c, g, m / 1024, (m - bm) * 1024 / c }'
}
declare -A prev
for c in "${short_sizes[@]}"; do
    file=$data/short$c.pcap
    [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -m short -c 100 -n $((c * 10)) -o "$file"
    read -r base base_rss < <(measure "$bin/baseline" "$file")
    srow "$c" baseline "$base" "$base_rss" "$base" "$base_rss" "${prev[baseline]:-0}"
    prev[baseline]=$base
    for tool in "-n" "-n -l" "-n -L"; do
        read -r t m < <(measure "$bin/segscope" $tool "$file")
        srow "$c" "segscope $tool" "$t" "$m" "$base" "$base_rss" "${prev[$tool]:-0}"
        prev[$tool]=$t
    done
    if command -v tshark >/dev/null && [ "$c" -le "$tshark_conns" ]; then
        read -r t m < <(runs=1 measure tshark -q -z conv,tcp -r "$file")
        srow "$c" "tshark conv,tcp" "$t" "$m" "$base" "$base_rss" "${prev[tshark]:-0}"
        prev[tshark]=$t
    fi
    # The same connections over IPv6, against the floor on their own file.
    file=$data/short$c-f6.pcap
    [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -m short -c 100 -n $((c * 10)) -f 6 -o "$file"
    read -r base base_rss < <(measure "$bin/baseline" "$file")
    srow "$c" "baseline (IPv6)" "$base" "$base_rss" "$base" "$base_rss" "${prev[baseline6]:-0}"
    prev[baseline6]=$base
    read -r t m < <(measure "$bin/segscope" -n -6 "$file")
    srow "$c" "segscope -n -6 (IPv6)" "$t" "$m" "$base" "$base_rss" "${prev[v6]:-0}"
    prev[v6]=$t
done
first=""
for c in "${graph_sizes[@]}"; do
    file=$data/short$c.pcap
    [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -m short -c 100 -n $((c * 10)) -o "$file"
    read -r base base_rss < <(measure "$bin/baseline" "$file")
    read -r t m < <(measure "$bin/segscope" -n -G "$file")
    srow "$c" "segscope -n -G" "$t" "$m" "$base" "$base_rss" "${first:-0}"
    [ -n "$first" ] || first=$t
done
echo "growth of -n -G is over the first graph size; descriptors: soft limit $(ulimit -Sn), hard limit $(ulimit -Hn)"
