#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need (the Python packages of
# the test and demo buckets come from scripts/bucket-python.sh).
# Idempotent: packages already present are skipped, and apt is only asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format ca-certificates openssl curl
  libcurl4-openssl-dev libssl-dev libicu-dev libbrotli-dev brotli nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libgles-dev
  xvfb xauth xdotool x11-utils imagemagick
  xcompmgr jwm  # the compositing and window managers of the window tests
  binutils-mingw-w64-x86-64
  nginx-light
  chromium
  python3 python3-venv  # the test and demo buckets' own packages: scripts/bucket-python.sh
)

# One dpkg-query for the lot: a package it does not list as installed is missing.
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "ii" { print $2 }')
missing=()
for p in "${packages[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done

# Node.js brings npm with it on some machines; only ask Debian for it when neither is there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
