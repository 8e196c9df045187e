#!/usr/bin/env bash
# The real loader: without a display it fails with status 101 and its text; under Xvfb its
# one window opens centred at 880 x 500 with no decorations, and the bucket settings it starts
# with reach no process below it (the web engine's own processes included).
set -uo pipefail
loader=$1
failures=0
check() { # description, condition...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$loader" 2>&1 >/dev/null)
status=$?
check "no display exits with 101 (got $status)" test "$status" -eq 101
check "no display text: $err" grep -q '^error while running Kolvane: ' <<<"$err"

if [[ -z ${DISPLAY:-} ]]; then
  echo "no display to open the window on; run under xvfb-run"
  exit 1
fi
state=$(mktemp -d)
# Nothing listens on port 1 of the loopback: the page's product list fails at once.
XDG_DATA_HOME=$state KOLVANE_R2_ENDPOINT=127.0.0.1:1 KOLVANE_R2_ACCESS_KEY_ID=key-id \
  KOLVANE_R2_SECRET_ACCESS_KEY=the-secret KOLVANE_R2_CA_FILE="$state/ca.pem" \
  KOLVANE_R2_NOT_A_SETTING=x "$loader" 2>"$state/stderr" &
loader_pid=$!
trap 'kill "$loader_pid" 2>/dev/null; wait "$loader_pid" 2>/dev/null; rm -rf "$state"' EXIT

window=""
for _ in $(seq 300); do  # a guard against a window that never comes
  window=$(xdotool search --onlyvisible --name '^Kolvane$' 2>/dev/null | head -1)
  [[ -n $window ]] && break
  sleep 0.1
done
check "the window appears" test -n "$window"
[[ -n $window ]] || exit 1

info=$(xwininfo -id "$window")
field() { awk -F: -v key="$1" '$1 ~ key { gsub(/ /, "", $2); print $2 }' <<<"$info"; }
root=$(xwininfo -root)
screen_w=$(awk -F: '/Width/ { gsub(/ /, "", $2); print $2 }' <<<"$root")
screen_h=$(awk -F: '/Height/ { gsub(/ /, "", $2); print $2 }' <<<"$root")
check "width 880 (got $(field Width))" test "$(field Width)" -eq 880
check "height 500 (got $(field Height))" test "$(field Height)" -eq 500
check "centred horizontally (x $(field 'Absolute upper-left X'))" \
  test "$(field 'Absolute upper-left X')" -eq $(((screen_w - 880) / 2))
check "centred vertically (y $(field 'Absolute upper-left Y'))" \
  test "$(field 'Absolute upper-left Y')" -eq $(((screen_h - 500) / 2))
check "32-bit visual for transparency (depth $(field Depth))" test "$(field Depth)" -eq 32
# Motif hints: flags, functions, decorations (0 = none).
hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
check "no decorations ($hints)" grep -Eq '= (0x)?[0-9a-f]+, (0x)?[0-9a-f]+, 0x0\b|= 2, [0-9]+, 0\b' <<<"$hints"
check "title Kolvane" grep -q '"Kolvane"' <<<"$(xprop -id "$window" _NET_WM_NAME)"
check "a 32-pixel icon" grep -q 'Icon (32 x 32)' <<<"$(xprop -id "$window" _NET_WM_ICON | head -c 2000)"

descendants() { # pid: every process below it, at any depth
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
runs_below_loader() { # program name
  local pid
  for pid in $(descendants "$loader_pid"); do
    [[ $(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -1) == */"$1" ]] && return 0
  done
  return 1
}
for _ in $(seq 300); do  # a guard against an engine that never starts its processes
  runs_below_loader WebKitWebProcess && runs_below_loader WebKitNetworkProcess && break
  sleep 0.1
done
check "the web engine's web process runs" runs_below_loader WebKitWebProcess
check "the web engine's network process runs" runs_below_loader WebKitNetworkProcess
held=""
for pid in $(descendants "$loader_pid"); do
  if ! environment=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null); then
    [[ -e /proc/$pid ]] && held+=" $pid (environment unreadable)"
    continue
  fi
  names=$(grep -o '^KOLVANE_R2_[^=]*' <<<"$environment" | tr '\n' ' ')
  [[ -n $names ]] && held+=" $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline"): $names)"
done
check "no process below the loader holds a bucket setting${held:+:$held}" test -z "$held"
check "nothing on standard error" test ! -s "$state/stderr"
exit $((failures > 0))
