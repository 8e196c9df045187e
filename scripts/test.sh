#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on a normal build,
# then the native tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build"
"$root/scripts/build.sh" "$root/build-asan" -DKOLVANE_SANITIZE=ON -DKOLVANE_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== sanitizer build: native tests =="
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L 'unit|bucket'
echo "== full suite =="
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
