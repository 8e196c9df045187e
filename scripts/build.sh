#!/usr/bin/env bash
# Installs what is missing, builds the page into dist/ and the loader into build/ (or $1).
# KOLVANE_BUILD_TARGETS limits the native build to those targets (default: everything).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
shift || true

"$root/scripts/install-deps.sh"

if [[ -f $root/ui/package.json ]]; then
  (cd "$root/ui" && { [[ -d node_modules ]] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund; } && npm run build)
fi

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
read -ra targets <<<"${KOLVANE_BUILD_TARGETS:-}"
cmake --build "$build_dir" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
