#!/usr/bin/env bash
# Benchmarks segscope-view on a graph of about 10^6 items: the time to write the page (and
# the SVG), the page's bytes per item, and in headless Chromium the time from opening the
# page to its first drawn graph and the time of a redraw after a zoom or pan.
#   bench/view_bench.sh            needs build/segscope, build/segscope-view and build/gencap
#                                  (cmake --preset release && cmake --build --preset release),
#                                  chromium and npm ci --prefix tests/view
# BIN=DIR takes the programs from another build directory; RUNS=N runs of each (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-$PWD/build}
runs=${RUNS:-5}
data=${BENCH_DIR:-/tmp/segscope-view-bench}
for p in segscope segscope-view gencap; do
    [ -x "$bin/$p" ] || { echo "build the release preset first ($bin/$p is missing)" >&2; exit 2; }
done
mkdir -p "$data"
cd "$data"

# One bulk transfer with some loss: its data direction's time sequence graph has about a
# million items (segments, acks, window, SACKs, retransmissions).
if [ ! -f big/b2a_tsg.xpl ] || [ "$bin/segscope" -nt big/b2a_tsg.xpl ]; then
    rm -rf big && mkdir big
    "$bin/gencap" -s 2 -n 297000 -c 1 -b 4000000000 -o bulk.pcap
    (cd big && "$bin/segscope" -n -G ../bulk.pcap > report.txt)
fi
graph=big/b2a_tsg.xpl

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

page_s=$(best "$bin/segscope-view" -o page.html "$graph")
rm -rf svg
svg_s=$(best "$bin/segscope-view" --svg svg "$graph")
items=$(grep -o 'data-items="[0-9]*"' page.html | grep -o '[0-9]*')
page_bytes=$(stat -c %s page.html)
graph_bytes=$(stat -c %s "$graph")
svg_bytes=$(stat -c %s svg/b2a_tsg.svg)

printf '%-44s %12s\n' "graph file" "$graph_bytes bytes"
printf '%-44s %12s\n' "items" "$items"
printf '%-44s %12s\n' "segscope-view: page written (best of $runs)" "$page_s s"
printf '%-44s %12s\n' "page size" "$page_bytes bytes"
awk -v b="$page_bytes" -v n="$items" 'BEGIN { printf "%-44s %12.1f\n", "page bytes per item", b / n }'
printf '%-44s %12s\n' "segscope-view --svg: SVG written (best of $runs)" "$svg_s s"
printf '%-44s %12s\n' "SVG size" "$svg_bytes bytes"
cd - > /dev/null
node bench/view_bench.js "$data/page.html" "$runs"
