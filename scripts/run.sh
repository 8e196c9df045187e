#!/usr/bin/env bash
# Installs what is missing, builds and starts the loader. Without bucket settings it first
# starts a local demo bucket (TLS on loopback, seeded with a few products) and uses that.
# Ending this script (Ctrl-C, SIGTERM, SIGHUP) ends the loader and the demo bucket with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Each child gets a process group of its own, so that ending one ends what it started too
# (xvfb-run's X server). Programs the loader starts have sessions of their own and stay.
set -m
children=()
state=$(mktemp -d)
stop_children() {
  set +m  # no job notices for the children ended here
  local pid
  for pid in "${children[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${children[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${children[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$state"
}
trap stop_children EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

"$root/scripts/install-deps.sh"
if [[ -z ${KOLVANE_R2_ENDPOINT:-} ]]; then
  # The demo bucket starts while the loader builds.
  (python=$("$root/scripts/bucket-python.sh") && exec "$python" "$root/scripts/demo-bucket.py" --state-dir "$state") \
    >"$state/settings" &
  children+=($!)
fi

KOLVANE_BUILD_TARGETS=kolvane "$root/scripts/build.sh" "$root/build"

if [[ -z ${KOLVANE_R2_ENDPOINT:-} ]]; then
  for _ in $(seq 600); do
    [[ $(wc -l <"$state/settings") -ge 4 ]] && break
    kill -0 "${children[-1]}" 2>/dev/null ||
      { echo "the demo bucket did not start; to use your own bucket, set KOLVANE_R2_* (README)" >&2; exit 1; }
    sleep 0.1
  done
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
"${exec_prefix[@]}" "$root/build/src/main/kolvane" &
children+=($!)
# wait returns at once when a signal arrives, so the traps above run without delay.
status=0
wait "${children[-1]}" || status=$?
exit "$status"
