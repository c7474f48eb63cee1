#!/usr/bin/env bash
# Records every experiment of tests/data/diag/ in turn (each script stands alone too).
# Stops at the first that fails: a failed check in truth.py means the effect did not
# show as designed.
set -euo pipefail
cd "$(dirname "$0")"
for e in control blackhole loss spike reorder dup slowread appburst bottleneck upstream unseen \
    mix-reorder-loss mix-bidir-v6 mix-outage-bursts; do
    echo "== $e"
    ./record_$e.sh
done
