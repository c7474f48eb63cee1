#!/usr/bin/env bash
# Benchmarks segscope against the floor (libpcap reading every record, bench/baseline.cpp) on
# generated captures, in one run on the same files, and prints ratios against the floor.
#   bench/run.sh [sizes...]        default sizes: 100000 1000000 10000000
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

printf '%-12s %-22s %9s %8s %10s %10s\n' packets tool seconds ratio ns/packet peak-MB
# One long bulk transfer with some loss: the segment store must keep the cost per packet flat.
for n in 100000 1000000; do
    file=$data/bulk$n.pcap
    [ -f "$file" ] && [ "$file" -nt "$bin/gencap" ] || "$bin/gencap" -s 2 -n "$n" -c 1 -b 4000000000 -o "$file"
    read -r base base_rss < <(measure "$bin/baseline" "$file")
    read -r t m < <(measure "$bin/segscope" -n -l -r "$file")
    awk -v n="$n" -v t="$t" -v b="$base" -v m="$m" 'BEGIN {
        printf "%-12s %-22s %9.3f %8.2f %10.1f %10.1f\n", "bulk " n, "segscope -n -l -r", t,
               t / b, t * 1e9 / n, m / 1024 }'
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
    row() {  # tool-name seconds rss
        awk -v l="$label" -v name="$1" -v t="$2" -v b="$base" -v n="$n" -v m="$3" 'BEGIN {
            printf "%-12s %-22s %9.3f %8.2f %10.1f %10.1f\n", l, name, t, (b > 0 ? t / b : 0),
                   t * 1e9 / n, m / 1024 }'
    }
    row baseline "$base" "$base_rss"
    read -r t m < <(measure "$bin/segscope" -n "$file"); row "segscope -n" "$t" "$m"
    read -r t m < <(measure "$bin/segscope" -n -l -r -W "$file"); row "segscope -n -l -r -W" "$t" "$m"
    if [ "$label" = "1e6/1e5conn" ]; then
        conns=$("$bin/segscope" -n "$file" | grep -c '^ *[0-9]*: ')
        read -r t m < <(runs=1 measure "$bin/segscope" -n "$file")
        awk -v c="$conns" -v m="$m" -v b="$base_rss" 'BEGIN {
            printf "%-12s %d connections, %.0f bytes of peak memory per connection (over the floor)\n",
                   "", c, (m - b) * 1024 / c }'
    elif [ "$n" -le "$graphs_max" ]; then
        # every direction of every connection gets three graph files
        read -r t m < <(runs=1 measure "$bin/segscope" -n -G "$file"); row "segscope -n -G" "$t" "$m"
    fi
    if command -v tshark >/dev/null && [ "$n" -le "$tshark_max" ]; then
        read -r t m < <(runs=1 measure tshark -q -z conv,tcp -r "$file"); row "tshark conv,tcp" "$t" "$m"
    fi
done
