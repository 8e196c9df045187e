#!/usr/bin/env bash
# Fails when a C++ file is not laid out as clang-format lays it out, or when the page and its
# tests do not type-check. Needs the page's node_modules (scripts/build.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sources=()
while IFS= read -r file; do
  [[ -f $file ]] && sources+=("$file")  # a file deleted but not yet committed is still listed
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
(cd ui && npx --no-install tsc --noEmit -p tsconfig.test.json)
echo "layout and types: ok"
