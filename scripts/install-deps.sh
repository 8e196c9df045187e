#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: packages already present are skipped, and apt is only asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format ca-certificates openssl curl
  libcurl4-openssl-dev libssl-dev libicu-dev libbrotli-dev brotli nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libgles-dev
  xvfb xauth xdotool x11-utils imagemagick
  xcompmgr jwm  # the compositing and window managers of the window tests
  binutils-mingw-w64-x86-64
  nginx-light
  chromium
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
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

# The test bucket runs on moto, and the reference signer is botocore; both come with this machine's python3.
if ! python3 -c 'import moto, botocore, boto3, cryptography' 2>/dev/null; then
  echo "python3 lacks moto/botocore/boto3/cryptography, which the test bucket needs" >&2
  exit 1
fi
