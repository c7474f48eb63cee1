#!/usr/bin/env bash
# Benchmarks segscope-view: on a graph of about 10^6 items (the time to write the page and the
# SVG, the page's bytes per item, the first drawn graph and the redraws after a zoom or pan),
# and on a run of some 10^4 connections (3.5 M packets, segscope -G and its long report:
# about 59,000 graph files, 1.25 GB): the page written (time, peak memory), and in headless
# Chromium the index's first paint, the browser's memory, opening connections, sorting and
# filtering the table, and zoom, pan and back on an opened graph.
#   bench/view_bench.sh [one] [many]   needs build/segscope, build/segscope-view and
#                                      build/gencap (cmake --preset release && cmake --build
#                                      --preset release), chromium, npm ci --prefix tests/view
#                                      and GNU time
# BIN=DIR takes the programs from another build directory (VIEW_BIN=DIR segscope-view alone:
# an older one, to measure before a change); RUNS=N runs of each (default 5; 3 of the page of
# 10^4 connections); BENCH_DIR=DIR where the inputs are kept (/tmp/segscope-view-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-$PWD/build}
view_bin=${VIEW_BIN:-$bin}
runs=${RUNS:-5}
data=${BENCH_DIR:-/tmp/segscope-view-bench}
parts=${*:-one many}
for p in "$bin/segscope" "$view_bin/segscope-view" "$bin/gencap"; do
    [ -x "$p" ] || { echo "build the release preset first ($p is missing)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "GNU time is needed: apt-get install -y time" >&2; exit 2; }
mkdir -p "$data"
here=$PWD
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

best() {  # best wall time in seconds of a command over $runs runs
    local b=""
    for _ in $(seq "$runs"); do
        local t0 t1 t
        t0=$(date +%s%N)
        "$@" > /dev/null
        t1=$(date +%s%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
        if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
    done
    echo "$b"
}

if [[ " $parts " == *" one "* ]]; then
    cd "$data"
    # One bulk transfer with some loss: its data direction's time sequence graph has about a
    # million items (segments, acks, window, SACKs, retransmissions).
    if [ ! -f big/b2a_tsg.xpl ] || [ "$bin/segscope" -nt big/b2a_tsg.xpl ]; then
        rm -rf big && mkdir big
        "$bin/gencap" -s 2 -n 297000 -c 1 -b 4000000000 -o bulk.pcap
        (cd big && "$bin/segscope" -n -G ../bulk.pcap > report.txt)
    fi
    graph=big/b2a_tsg.xpl
    page_s=$(best "$view_bin/segscope-view" -o page.html "$graph")
    rm -rf svg
    svg_s=$(best "$view_bin/segscope-view" --svg svg "$graph")
    items=$(grep -o '"items":[0-9]*' page.html | head -1 | grep -o '[0-9]*' ||
            grep -o 'data-items="[0-9]*"' page.html | grep -o '[0-9]*')
    page_bytes=$(stat -c %s page.html)
    printf '%-46s %12s\n' "graph file" "$(stat -c %s "$graph") bytes"
    printf '%-46s %12s\n' "items" "$items"
    printf '%-46s %12s\n' "segscope-view: page written (best of $runs)" "$page_s s"
    printf '%-46s %12s\n' "page size" "$page_bytes bytes"
    awk -v b="$page_bytes" -v n="$items" 'BEGIN { printf "%-46s %12.1f\n", "page bytes per item", b / n }'
    printf '%-46s %12s\n' "segscope-view --svg: SVG written (best of $runs)" "$svg_s s"
    printf '%-46s %12s\n' "SVG size" "$(stat -c %s svg/b2a_tsg.svg) bytes"
    cd "$here"
    node bench/view_bench.js one "$data/page.html" "$runs"
fi

if [[ " $parts " == *" many "* ]]; then
    cd "$data"
    # Some 10^4 connections of the mixed traffic (short HTTP exchanges and bulk downloads,
    # loss, reordering), as segscope -G writes them, with the long report.
    if [ ! -f many/report.txt ] || [ "$bin/segscope" -nt many/report.txt ]; then
        rm -rf many && mkdir many
        "$bin/gencap" -s 1 -n 3500000 -c 200 -o many.pcap
        (cd many && "$bin/segscope" -n -G ../many.pcap > /dev/null &&
            "$bin/segscope" -n -l -r -W ../many.pcap > report.txt)
    fi
    files=$(find many -name '*.xpl' | wc -l)
    printf '%-46s %12s\n' "graph files, bytes" "$files, $(du -sb many | cut -f1)"
    rm -rf many-page many-page.html
    runs_many=${RUNS:-3}
    b=""
    for _ in $(seq "$runs_many"); do
        /usr/bin/time -f '%e %M' -o time.txt "$view_bin/segscope-view" -o many-page.html \
            --report many/report.txt many 2> /dev/null
        read -r s kb < time.txt
        if [ -z "$b" ] || awk "BEGIN{exit !($s < ${b% *})}"; then b="$s $kb"; fi
    done
    printf '%-46s %12s\n' "page written (best of $runs_many), peak memory" \
        "${b% *} s, $(( ${b#* } / 1024 )) MB"
    index=many-page.html
    [ -f many-page/index.html ] && index=many-page/index.html
    printf '%-46s %12s\n' "written as" "$index, $(du -sb many-page.html many-page 2> /dev/null | awk '{ s += $1 } END { print s }') bytes"
    cd "$here"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
    node bench/view_bench.js many "$data/$index" "$runs_many"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
