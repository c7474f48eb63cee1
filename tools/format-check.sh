#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format describes; lists
# the files that are not (clang-format -i FILE lays one out). Run by ctest as "format".
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed: apt-get install -y clang-format" >&2; exit 1; }
bad=0
while IFS= read -r f; do
    if ! clang-format --dry-run --Werror "$f" 2>/dev/null; then
        echo "not formatted: $f" >&2
        bad=1
    fi
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools fuzz bench view -name '*.cpp' -o -name '*.h')
exit $bad
