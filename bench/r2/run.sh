#!/usr/bin/env bash
# Runs bench_r2 against nginx on loopback (TLS with a throw-away CA): a 1 GiB object, a
# 100 ms info.json for any folder, "ok" for anything else, and an access log of connections.
# Usage: bench/r2/run.sh [BUILD_DIR [SECTION...]]   (default: build, every section)
# BENCH_R2_PREFIX is put before the bench command, e.g. "perf record -g".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$root/build}
shift || true
bench=$(find "$build_dir" -type f -name bench_r2 -perm -u+x | head -n 1)
[[ -n $bench ]] || { echo "bench_r2 not found under $build_dir (build target bench_r2)" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

mkdir -p "$work/www/loaders" "$work/tmp" "$work/download"
# nginx workers drop root; let them read the served tree.
chmod 755 "$work" "$work/www" "$work/www/loaders"
truncate -s 1G "$work/www/loaders/big.bin"
chmod 644 "$work/www/loaders/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo_module=/usr/lib/nginx/modules/ngx_http_echo_module.so
cat >"$work/nginx.conf" <<EOF
load_module $echo_module;
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  log_format conn '\$connection \$request_uri \$status \$ssl_session_reused \$ssl_protocol';
  access_log $work/access.log conn;
  keepalive_requests 100000;
  keepalive_timeout 300s;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:10m;
    root $work/www;
    location = /loaders/big.bin { default_type application/octet-stream; }
    location ~ /info\.json\$ { default_type application/json; echo_sleep 0.1; echo '{}'; }
    location / { default_type text/plain; return 200 "ok"; }
  }
}
EOF

nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/error.log" >&2; exit 1; }
  curl -s --cacert "$work/ca.pem" -o /dev/null "https://127.0.0.1:$port/ready" && break
  sleep 0.1
done

${BENCH_R2_PREFIX:-} "$bench" "127.0.0.1:$port" "$work/ca.pem" "$work/access.log" "$work/download" "$@"
