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

# One build of the program's units with libFuzzer's coverage and the sanitizers, by CMake, as
# the program and the tests are built.
build=fuzz/build
bin=$PWD/$build/fuzz-bin
mkdir -p fuzz/out
if [ -n "${REBUILD:-}" ]; then rm -rf "$build"; fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSEGSCOPE_FUZZ=ON -DSEGSCOPE_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") > /dev/null

if [ ! -d fuzz/corpus ]; then
    mkdir -p "$build"
    g++ -std=c++20 -Itests/tools fuzz/make_seeds.cpp tests/tools/capbuild.cpp -o "$build/make_seeds"
    "$build/make_seeds" fuzz/corpus tests/data
fi

for t in "${targets[@]}"; do
    work=fuzz/out/$t
    mkdir -p "$work/corpus"
    echo "== $t: ${secs}s"
    (cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$bin/$t" -max_total_time="$secs" \
        -timeout=10 -rss_limit_mb=4096 -max_len=70000 -print_final_stats=1 \
        corpus "../../corpus/$t" > fuzz.log 2>&1) || echo "   $t found something: see $work"
    tail -n 12 "$work/fuzz.log" | grep -E 'stat::|Done|ERROR|SUMMARY' || true
done
