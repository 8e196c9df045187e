#!/usr/bin/env bash
# Runs bench_r2 against nginx on loopback (TLS with a throw-away CA): a 1 GiB object, a
# 100 ms info.json for any folder, "ok" for anything else, and an access log of connections.
# Usage: bench/r2/run.sh [BUILD_DIR [SECTION...]]   (default: build, every section)
# BENCH_R2_PREFIX is put before the bench command, e.g. "perf record -g".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n ${KOLVANE_TEMP_HOME:-} ]] || exec "$root/tests/support/temp-home.sh" bash "$0" "$@"  # a home of its own
build_dir=${1:-$root/build}
shift || true
bench=$(find "$build_dir" -type f -name bench_r2 -perm -u+x | head -n 1)
[[ -n $bench ]] || { echo "bench_r2 not found under $build_dir (build target bench_r2)" >&2; exit 1; }

. "$root/bench/nginx.sh"
nginx_setup
mkdir -p "$work/download"
mkdir -m 755 "$work/www/loaders"
truncate -s 1G "$work/www/loaders/big.bin"
chmod 644 "$work/www/loaders/big.bin"

nginx_start "log_format conn '\$connection \$request_uri \$status \$ssl_session_reused \$ssl_protocol';
  access_log $work/access.log conn;
  sendfile on;" <<'CONF'
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:10m;
    location = /loaders/big.bin { default_type application/octet-stream; }
    location ~ /info\.json$ { default_type application/json; echo_sleep 0.1; echo '{}'; }
    location / { default_type text/plain; return 200 "ok"; }
CONF

${BENCH_R2_PREFIX:-} "$bench" "127.0.0.1:$port" "$work/ca.pem" "$work/access.log" "$work/download" "$@"
