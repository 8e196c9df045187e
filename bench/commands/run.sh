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

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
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

mkdir -p "$work/www/static" "$work/tmp"
chmod 755 "$work" "$work/www" "$work/www/static"
{
  printf '<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>loaders</Name>'
  printf '<Delimiter>/</Delimiter><IsTruncated>false</IsTruncated>'
  for i in $(seq 0 999); do printf '<CommonPrefixes><Prefix>p%04d/</Prefix></CommonPrefixes>' "$i"; done
  printf '</ListBucketResult>'
} >"$work/www/static/listing.xml"
chmod 644 "$work/www/static/listing.xml"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$work/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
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
  access_log off;
  keepalive_requests 100000;
  keepalive_timeout 300s;
  server {
    listen 127.0.0.1:$port ssl backlog=4096;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
    location /static/ { internal; default_type application/xml; }
    location = /loaders/ { default_type application/xml; echo_sleep 0.05; echo_location /static/listing.xml; }
    location = /loaders/info.json { default_type application/json; echo_sleep 0.05; echo '{"products":{}}'; }
    location ~ ^/loaders/[^/]+/info\.json\$ { default_type application/json; echo_sleep 0.05; echo '{"name":"Product"}'; }
    location / { return 404; }
  }
}
CONF

nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s --cacert "$work/ca.pem" -o /dev/null "https://127.0.0.1:$port/loaders/info.json" && break
  sleep 0.1
done

KOLVANE_BENCH_ENDPOINT=127.0.0.1:$port KOLVANE_BENCH_CA=$work/ca.pem "$bench" "$@"
