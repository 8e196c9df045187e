#!/usr/bin/env bash
# Builds and runs bench_commands (it starts the TLS test bucket itself).
# Usage: bench/commands/run.sh [BUILD_DIR [SECTION...]]   (default: build, every section)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target bench_commands -j 4 >/dev/null
"$build_dir/bench/commands/bench_commands" "$@"
