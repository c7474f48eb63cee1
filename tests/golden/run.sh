#!/usr/bin/env bash
# Runs one case of tests/data/TESTLIST: segscope on a capture with the case's options, in a
# temporary directory holding only a copy of the capture, and compares one output (standard
# output, standard error, or a file the run wrote) with the case's expected file; on a
# difference it shows a unified diff and fails. With GOLDEN_UPDATE=1 it writes the expected file
# instead.
#   run.sh SEGSCOPE DATA-DIR NAME
set -euo pipefail
segscope=$1 data=$2 name=$3
line=$(awk -v n="$name" '!/^#/ && $1 == n' "$data/TESTLIST")
[ -n "$line" ] || { echo "no case '$name' in $data/TESTLIST" >&2; exit 2; }
read -r _ capture output expected opts <<< "$line"

work=$(mktemp -d /tmp/segscope-golden-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$data/$capture" "$work/$(basename "$capture")"
cd "$work"
# shellcheck disable=SC2086  # the options are words
TZ=UTC LC_ALL=C "$segscope" $opts "$(basename "$capture")" > "$work/.stdout" 2> "$work/.stderr" ||
    { echo "segscope ended with status $?:" >&2; cat "$work/.stderr" >&2; exit 1; }
case $output in
stdout) got=$work/.stdout ;;
stderr) got=$work/.stderr ;;
*) got=$work/$output ;;
esac
[ -f "$got" ] || { echo "the run wrote no $output" >&2; exit 1; }

if [ "${GOLDEN_UPDATE:-}" = 1 ]; then
    cp "$got" "$data/$expected"
    echo "wrote $data/$expected"
    exit 0
fi
diff -u --label "expected $expected" --label "got ($opts)" "$data/$expected" "$got" >&2
