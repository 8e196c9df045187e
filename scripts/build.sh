#!/usr/bin/env bash
# Installs what is missing, builds the page into dist/ when its sources changed and the loader
# into build/ (or $1). KOLVANE_BUILD_TARGETS limits the native build to those targets (default:
# everything, which also readies the Python of the test buckets: scripts/bucket-python.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
shift || true

"$root/scripts/install-deps.sh"

# page_is_current: dist/ was built after the last change to the page's sources and packages.
page_is_current() {
  [[ -f $root/dist/index.html ]] || return 1
  local newer
  newer=$(cd "$root/ui" && find index.html package.json package-lock.json tsconfig.json vite.config.ts \
    src node_modules/.package-lock.json -newer "$root/dist/index.html" ! -name '*.test.ts' -print -quit)
  [[ -z $newer ]]
}

if [[ -f $root/ui/package.json ]]; then
  cd "$root/ui"
  # npm ci writes node_modules/.package-lock.json: older than the lock file means out of date.
  if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
  fi
  page_is_current || npm run build
  cd "$root"
fi

cmake_args=()
if [[ -z ${KOLVANE_BUILD_TARGETS:-} ]]; then
  # Without it the build still succeeds; only the tests that start a bucket cannot run.
  python=$("$root/scripts/bucket-python.sh") && cmake_args+=("-DKOLVANE_TEST_PYTHON=$python")
fi
# A new build folder builds with Ninja, whose check of a built tree takes a tenth of a second
# (make's takes seconds). An existing one keeps its generator and configures itself again when
# a CMakeLists.txt changed.
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake_args+=(-G Ninja)
fi
if ((${#cmake_args[@]} || $#)); then
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" "$@" >/dev/null
fi
read -ra targets <<<"${KOLVANE_BUILD_TARGETS:-}"
cmake --build "$build_dir" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
