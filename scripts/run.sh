#!/usr/bin/env bash
# Installs what is missing, builds and starts the loader. Without bucket settings it first
# starts a local demo bucket (TLS on loopback, seeded with a few products) and uses that.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

KOLVANE_BUILD_TARGETS=kolvane "$root/scripts/build.sh" "$root/build"

if [[ -z ${KOLVANE_R2_ENDPOINT:-} ]]; then
  state=$(mktemp -d)
  trap 'kill "${demo_pid:-}" 2>/dev/null || true; rm -rf "$state"' EXIT
  python3 "$root/scripts/demo-bucket.py" --state-dir "$state" >"$state/settings" &
  demo_pid=$!
  for _ in $(seq 600); do [[ $(wc -l <"$state/settings") -ge 4 ]] && break; kill -0 "$demo_pid" 2>/dev/null || { echo "demo bucket failed to start" >&2; exit 1; }; sleep 0.1; done
  # shellcheck disable=SC1091
  source "$state/settings"
  export KOLVANE_R2_ENDPOINT KOLVANE_R2_ACCESS_KEY_ID KOLVANE_R2_SECRET_ACCESS_KEY KOLVANE_R2_CA_FILE
  echo "demo bucket at https://$KOLVANE_R2_ENDPOINT"
fi

if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "no display: starting under xvfb-run" >&2
  exec_prefix=(xvfb-run -a)
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$root/build/src/main/kolvane"
