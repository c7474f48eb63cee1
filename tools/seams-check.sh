#!/usr/bin/env bash
# Checks the seams between the units of src/, from their #include "..." lines:
#   - every unit (a .cpp with its .h, or a header alone) has a layer in the table below, and
#     includes only headers of its own layer or of layers below it;
#   - a reader (group "reader") includes nothing above the readers' contract: the base layer,
#     file_formats.h and its own header only;
#   - only the driver includes the umbrella, segscope.h;
#   - the units include one another without a cycle;
#   - every unit's reset (a function X_reset(), or Mreset()) declared in a header is in the one
#     list of resets that run_reset (segscope.cpp) calls, so that none is forgotten.
# Run by ctest as "seams".
#   tools/seams-check.sh [SRC-DIR]     check SRC-DIR (default: src/ of the repository)
#   tools/seams-check.sh --self-test   plant one violation of each rule in a copy of src/ and
#                                      check that every one is caught (ctest "seams-self-test")
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# unit          layer  group   what it holds
layers='
config          0      base    build-wide limits
version         0      base    the version text
util            0      base    allocation, texts, numbers, times
packet          0      base    captured bytes, link, IP and TCP header fields
settings        0      base    the settings and the run state every unit reads
gcache          0      base    the lookup cache
anomaly         0      base    the names of what can be wrong with a segment, and their rows
graph_format    0      base    graph kinds, titles, file names and colours, shared with the viewer
community_id    0      base    the Community ID of a flow
file_formats    1      reader  the readers contract, the capture in hand, the format table
tcpdump         1      reader  tcpdump savefiles through libpcap
snoop           1      reader  snoop files
etherpeek       1      reader  EtherPeek files
netm            1      reader  NetMetrix files
mfiles          1      files   managed output files
names           1      files   host and service names
tcp_options     2      segment the option walk
segment         2      segment the decoded segment and its verdict
connection      2      segment the connection record
plotter         3      report  graph files
print           3      report  the packet dump
output          3      report  the long and brief reports
rexmit          4      trace   segment store, acknowledgements, RTT
thruput         4      trace   the throughput graph
conn_table      4      trace   the connection table
trace           4      trace   the segment analysis, selection, start-up and summary
diag            4      trace   the losses and limits of a connection: classes, limits, figures
mod_http        5      module  the HTTP module
mod_diag        5      module  the losses and limits module
mod_records     5      module  the connection records module
modules         6      driver  the module table
segscope        6      driver  the driver and the umbrella header
main            6      driver  the entry point
'

check() {
    local src=$1 fail=0
    declare -A layer group
    while read -r u l g _; do
        [ -n "$u" ] || continue
        layer[$u]=$l
        group[$u]=$g
    done <<< "$layers"

    local edges
    edges=$(mktemp)
    for f in "$src"/*.cpp "$src"/*.h; do
        local u=${f##*/}
        u=${u%.*}
        if [ -z "${layer[$u]:-}" ]; then
            echo "seams: $u (${f##*/}) has no layer: add it to the table in tools/seams-check.sh" >&2
            fail=1
            continue
        fi
        while read -r inc; do
            local v=${inc%.h}
            [ "$v" = "$u" ] && continue
            echo "$u $v" >> "$edges"
            if [ -z "${layer[$v]:-}" ]; then
                continue  # reported as a unit of its own
            fi
            if [ "$v" = segscope ] && [ "${group[$u]}" != driver ]; then
                echo "seams: ${f##*/} includes the umbrella segscope.h: include the headers of what it uses" >&2
                fail=1
            elif [ "${group[$u]}" = reader ] && [ "${group[$v]}" != base ] && [ "$v" != file_formats ]; then
                echo "seams: the reader ${f##*/} includes $inc: a reader calls nothing above file_formats.h" >&2
                fail=1
            elif [ "${layer[$v]}" -gt "${layer[$u]}" ]; then
                echo "seams: ${f##*/} (layer ${layer[$u]}, ${group[$u]}) includes $inc (layer ${layer[$v]}, ${group[$v]})" >&2
                fail=1
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
    done

    # tsort orders the units by their includes, and names the units of a cycle when there is one.
    local loops
    loops=$(sort -u "$edges" | tsort 2>&1 >/dev/null | grep -v 'input contains a loop' || true)
    if [ -n "$loops" ]; then
        echo "seams: the units include one another in a cycle:" $(echo "$loops" | sed 's/^tsort: //') >&2
        fail=1
    fi
    rm -f "$edges"

    # Every unit's reset in the one list.
    local list
    list=$(sed -n '/^void run_reset()/,/^}/p; /unit_resets\[\]/,/};/p' "$src/segscope.cpp" 2>/dev/null || true)
    while read -r r; do
        if ! grep -qw "$r" <<< "$list"; then
            echo "seams: $r() is not in the list of run_reset (segscope.cpp)" >&2
            fail=1
        fi
    done < <(grep -hoE '^(inline )?void [A-Za-z_]*reset\(\)' "$src"/*.h | sed -E 's/^(inline )?void //; s/\(\)$//' | grep -v '^run_reset$' | sort -u)
    return $fail
}

self_test() {
    local work ok=0
    work=$(mktemp -d /tmp/segscope-seams-XXXXXX)
    trap 'rm -rf "$work"' RETURN
    cp -r "$here/src" "$work/clean"
    if ! check "$work/clean" 2> "$work/clean.err"; then
        echo "seams-self-test: the clean copy fails:" >&2
        cat "$work/clean.err" >&2
        return 1
    fi
    # One planted violation per rule: a file, a line put at its top, and what must be said.
    local plants=(
        'snoop.cpp|#include "mfiles.h"|a reader calls nothing above'
        'mfiles.cpp|#include "trace.h"|includes trace.h (layer 4'
        'trace.cpp|#include "segscope.h"|includes the umbrella'
        'newunit.cpp|#include "util.h"|newunit (newunit.cpp) has no layer'
        'print.h|#include "output.h"|in a cycle'
        'output.h|void planted_reset();|planted_reset() is not in the list'
    )
    for p in "${plants[@]}"; do
        IFS='|' read -r file line said <<< "$p"
        rm -rf "$work/planted"
        cp -r "$work/clean" "$work/planted"
        if [ "$file" = print.h ]; then  # a cycle needs both ways: output.cpp includes print.h
            grep -q '#include "print.h"' "$work/planted/output.cpp"
        fi
        { echo "$line"; cat "$work/planted/$file" 2>/dev/null || true; } > "$work/planted/$file.new"
        mv "$work/planted/$file.new" "$work/planted/$file"
        if check "$work/planted" 2> "$work/planted.err"; then
            echo "seams-self-test: not caught: '$line' in $file" >&2
            ok=1
        elif ! grep -qF "$said" "$work/planted.err"; then
            echo "seams-self-test: '$line' in $file caught, but not as '$said':" >&2
            cat "$work/planted.err" >&2
            ok=1
        fi
    done
    [ $ok = 0 ] && echo "seams-self-test: every planted violation caught (${#plants[@]})"
    return $ok
}

if [ "${1:-}" = --self-test ]; then
    self_test
else
    check "${1:-$here/src}" && echo "seams: the units of ${1:-src} keep their layers"
fi
