#!/usr/bin/env bash
# Installs what is missing, builds, checks the C++ layout and the page's types, and runs every
# test: the native tests under AddressSanitizer and UndefinedBehaviorSanitizer first, then the
# whole suite on a normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# The test buckets need their Python packages: stop here, with the one line that says why.
"$root/scripts/install-deps.sh"
python=$("$root/scripts/bucket-python.sh")
"$root/scripts/build.sh" "$root/build"

echo "== layout and type checks =="
"$root/scripts/check-style.sh"

# The sanitizer build needs neither the window nor the benchmarks: only labels unit and bucket run there.
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKOLVANE_SANITIZE=ON \
  -DKOLVANE_BENCH=OFF -DKOLVANE_GUI=OFF "-DKOLVANE_TEST_PYTHON=$python" >/dev/null
cmake --build "$root/build-asan" -j "$jobs"

echo "== sanitizer build: native tests =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L 'unit|bucket'
echo "== full suite =="
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
