#!/usr/bin/env bash
# Ending scripts/run.sh with SIGTERM, SIGINT or SIGHUP ends the loader (with the X server that
# xvfb-run started for it) and the demo bucket. Runs run.sh in a copy of the tree whose build
# steps do nothing, with the real loader and the real demo bucket.
# Usage: run_script_test.sh LOADER PYTHON
set -euo pipefail
loader=$1
python=$2
source_root=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/tree
mkdir -p "$fake/scripts" "$fake/tests" "$fake/build/src/main"
ln -s "$source_root/scripts/run.sh" "$source_root/scripts/demo-bucket.py" "$fake/scripts/"
ln -s "$source_root/tests/support" "$fake/tests/support"
ln -s "$loader" "$fake/build/src/main/kolvane"
for step in install-deps build; do printf '#!/bin/sh\nexit 0\n' >"$fake/scripts/$step.sh"; done
printf '#!/bin/sh\necho %q\n' "$python" >"$fake/scripts/bucket-python.sh"
chmod +x "$fake/scripts/install-deps.sh" "$fake/scripts/build.sh" "$fake/scripts/bucket-python.sh"

# Background jobs of a script ignore SIGINT unless they get process groups of their own.
set -m
failures=0
for signal in TERM INT HUP; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u KOLVANE_R2_ENDPOINT "$fake/scripts/run.sh" >"$work/run-$signal.log" 2>&1 &
  run_pid=$!
  loader_pid=
  for _ in $(seq 300); do
    loader_pid=$(pgrep -f -- "^$fake/build/src/main/kolvane" || true)
    [[ -n $loader_pid ]] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $loader_pid ]]; then
    echo "SIG$signal: the loader did not start; run.sh said:" && cat "$work/run-$signal.log"
    kill -KILL -- "-$run_pid" 2>/dev/null || true
    failures=$((failures + 1))
    continue
  fi
  loader_group=$(ps -o pgid= -p "$loader_pid" | tr -d ' ')
  bucket_pid=$(pgrep -f -- "$fake/scripts/demo-bucket.py" || true)
  sleep 1  # the window is up and serving

  kill "-$signal" "$run_pid"
  status=0
  for _ in $(seq 150); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$run_pid" 2>/dev/null && echo "SIG$signal: run.sh still running after 15 s" &&
    kill -KILL "$run_pid" && failures=$((failures + 1))
  wait "$run_pid" || status=$?

  left=$(pgrep -g "$loader_group" -a || true)
  if [[ -n $bucket_pid ]] && kill -0 "$bucket_pid" 2>/dev/null; then left+=$'\n'"demo bucket $bucket_pid"; fi
  if [[ -n $left ]]; then
    echo "SIG$signal: still running after run.sh ended (status $status):"$'\n'"$left"
    kill -KILL -- "-$loader_group" 2>/dev/null || true
    [[ -z $bucket_pid ]] || kill -KILL "$bucket_pid" 2>/dev/null || true
    failures=$((failures + 1))
  elif [[ -z $bucket_pid ]]; then
    echo "SIG$signal: the demo bucket was not found"
    failures=$((failures + 1))
  else
    echo "SIG$signal: run.sh ended with status $status, the loader and the demo bucket with it"
  fi
done
exit $((failures > 0))
