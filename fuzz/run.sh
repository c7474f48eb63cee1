#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for the given number of seconds on its corpus.
#   fuzz/run.sh [seconds per target] [target ...]
# Targets: reader_tcpdump reader_snoop reader_etherpeek reader_netm packet args view.
# Findings land in fuzz/out/<target>/ (crash-*, timeout-*, oom-*).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader_tcpdump reader_snoop reader_etherpeek reader_netm packet args view)

bin=fuzz/bin
mkdir -p "$bin" fuzz/out
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -DSEGSCOPE_NO_MAIN -Isrc)
srcs=(src/segscope.cpp src/tcpdump.cpp src/snoop.cpp src/etherpeek.cpp src/netm.cpp
      src/trace.cpp src/thruput.cpp src/rexmit.cpp src/output.cpp src/print.cpp
      src/plotter.cpp src/mfiles.cpp src/gcache.cpp src/names.cpp src/mod_http.cpp)

build() {  # name source [defines...]
    local name=$1 src=$2
    shift 2
    [ "$bin/$name" -nt "$src" ] && [ -z "${REBUILD:-}" ] && return 0
    clang++ "${flags[@]}" "$@" "$src" "${srcs[@]}" -lpcap -lm -o "$bin/$name"
}

if [ ! -d fuzz/corpus ]; then
    g++ -std=c++20 -Itests/tools fuzz/make_seeds.cpp tests/tools/capbuild.cpp -o "$bin/make_seeds"
    "$bin/make_seeds" fuzz/corpus
fi

i=0
for t in reader_tcpdump reader_snoop reader_etherpeek reader_netm; do
    build "$t" fuzz/fuzz_reader.cpp -DFUZZ_FORMAT=$i
    i=$((i + 1))
done
build packet fuzz/fuzz_packet.cpp
build args fuzz/fuzz_args.cpp
# segscope-view's parser and what draws from it
if [ -n "${REBUILD:-}" ] || [ ! -e "$bin/view" ] ||
    [ -n "$(find fuzz/fuzz_view.cpp view -name '*.[ch]*' -newer "$bin/view")" ]; then
    clang++ "${flags[@]/-Isrc/-Iview}" fuzz/fuzz_view.cpp view/graph.cpp view/encode.cpp \
        view/svg.cpp view/report.cpp -o "$bin/view"
fi

for t in "${targets[@]}"; do
    work=fuzz/out/$t
    mkdir -p "$work/corpus"
    echo "== $t: ${secs}s"
    (cd "$work" && ASAN_OPTIONS=detect_leaks=0 "../../bin/$t" -max_total_time="$secs" \
        -timeout=10 -rss_limit_mb=4096 -max_len=70000 -print_final_stats=1 \
        corpus "../../corpus/$t" > fuzz.log 2>&1) || echo "   $t found something: see $work"
    tail -n 12 "$work/fuzz.log" | grep -E 'stat::|Done|ERROR|SUMMARY' || true
done
