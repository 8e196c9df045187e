#!/usr/bin/env bash
# Builds and runs bench_commands. list_products runs against nginx on loopback (TLS with a
# throw-away CA) serving a one-page listing of 1,000 folders and every information file with
# 50 ms added; install_and_launch runs against the TLS test bucket, which the program starts.
# Usage: bench/commands/run.sh [BUILD_DIR [SECTION...]]   (default: build, every section)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target bench_commands -j 4 >/dev/null
bench=$build_dir/bench/commands/bench_commands

. "$root/bench/nginx.sh"
nginx_setup
mkdir -m 755 "$work/www/static"
{
  printf '<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>loaders</Name>'
  printf '<Delimiter>/</Delimiter><IsTruncated>false</IsTruncated>'
  for i in $(seq 0 999); do printf '<CommonPrefixes><Prefix>p%04d/</Prefix></CommonPrefixes>' "$i"; done
  printf '</ListBucketResult>'
} >"$work/www/static/listing.xml"
chmod 644 "$work/www/static/listing.xml"

nginx_start 'access_log off;' 'backlog=4096' <<'CONF'
    location /static/ { internal; default_type application/xml; }
    location = /loaders/ { default_type application/xml; echo_sleep 0.05; echo_location /static/listing.xml; }
    location = /loaders/info.json { default_type application/json; echo_sleep 0.05; echo '{"products":{}}'; }
    location ~ ^/loaders/[^/]+/info\.json$ { default_type application/json; echo_sleep 0.05; echo '{"name":"Product"}'; }
    location / { return 404; }
CONF

KOLVANE_BENCH_ENDPOINT=127.0.0.1:$port KOLVANE_BENCH_CA=$work/ca.pem "$bench" "$@"
