#!/usr/bin/env bash
# Runs a command with a home folder and XDG folders of its own, made empty for it and removed
# after it, so that nothing it (or GTK, WebKit, dconf, Chromium) writes lands in the user's home.
# Usage: temp-home.sh COMMAND [ARG...]
set -uo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/kolvane-home.XXXXXX") || exit 1
export HOME=$home KOLVANE_TEMP_HOME=$home
export XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
export XDG_STATE_HOME=$home/.local/state XDG_RUNTIME_DIR=$home/.runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"  # as the XDG rules require of it
# A session bus or settings daemon of the user's own would write into the real home.
unset DBUS_SESSION_BUS_ADDRESS
status=0
"$@" || status=$?
rm -rf "$home"
exit "$status"
