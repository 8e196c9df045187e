#!/usr/bin/env bash
# Builds and runs bench_commands. list_products runs against nginx on loopback (TLS with a
# throw-away CA) serving a one-page listing of 1,000 folders (as 127.0.0.1), a three-page one of
# 3,000 (as localhost) and every information file, and on a second port the 1,000 folders with
# the odd ones answering 404 with a short announced body, as a bucket does, with 50 ms added to
# each request; install_and_launch runs against the TLS test bucket, which the program starts.
# Usage: bench/commands/run.sh [BUILD_DIR [SECTION...]]   (default: build, every section)
# BENCH_COMMANDS_PREFIX is put before the bench command, e.g. "perf record -g".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ -n ${KOLVANE_TEMP_HOME:-} ]] || exec "$root/tests/support/temp-home.sh" bash "$0" "$@"  # a home of its own
build_dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target bench_commands -j 4 >/dev/null
bench=$build_dir/bench/commands/bench_commands

. "$root/bench/nginx.sh"
nginx_setup
mkdir -m 755 "$work/www/static"
# listing FILE FIRST NEXT_TOKEN: one page of 1,000 folders from p{FIRST}; the last page has no token.
listing() {
  {
    printf '<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>loaders</Name>'
    printf '<Delimiter>/</Delimiter><IsTruncated>%s</IsTruncated>' "$([[ -n $3 ]] && echo true || echo false)"
    for i in $(seq "$2" $(($2 + 999))); do printf '<CommonPrefixes><Prefix>p%04d/</Prefix></CommonPrefixes>' "$i"; done
    [[ -z $3 ]] || printf '<NextContinuationToken>%s</NextContinuationToken>' "$3"
    printf '</ListBucketResult>'
  } >"$work/www/static/$1"
  chmod 644 "$work/www/static/$1"
}
listing listing.xml 0 ''
listing listing-3000-1.xml 0 t2
listing listing-3000-2.xml 1000 t3
listing listing-3000-3.xml 2000 ''

port_half=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The second port lists the 1,000 folders; its odd folders have no information file.
half_server=$(cat <<CONF
  server {
    listen 127.0.0.1:$port_half ssl backlog=4096;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
    location /static/ { internal; default_type application/xml; }
    location = /loaders/ { default_type application/xml; echo_sleep 0.05; echo_location /static/listing.xml; }
    location = /loaders/info.json { default_type application/json; echo_sleep 0.05; echo '{"products":{}}'; }
    location ~ ^/loaders/p[0-9]+[13579]/info\.json\$ { echo_sleep 0.05; echo_exec @missing; }
    location ~ ^/loaders/[^/]+/info\.json\$ { default_type application/json; echo_sleep 0.05; echo '{"name":"Product"}'; }
    location @missing { default_type application/xml; return 404 '<Error><Code>NoSuchKey</Code></Error>'; }
    location / { return 404; }
  }
CONF
)
# 127.0.0.1 lists 1,000 folders on one page; localhost lists 3,000 on three.
nginx_start 'access_log off;
  ssl_session_cache shared:bench:10m;
  map $args $page { default 1; "~(^|&)continuation-token=t2(&|$)" 2; "~(^|&)continuation-token=t3(&|$)" 3; }
  map $http_host $listing { default listing.xml; "~^localhost:" listing-3000-$page.xml; }'"
$half_server" 'backlog=4096' <<'CONF'
    location /static/ { internal; default_type application/xml; }
    location = /loaders/ { default_type application/xml; echo_sleep 0.05; echo_location /static/$listing; }
    location = /loaders/info.json { default_type application/json; echo_sleep 0.05; echo '{"products":{}}'; }
    location ~ ^/loaders/[^/]+/info\.json$ { default_type application/json; echo_sleep 0.05; echo '{"name":"Product"}'; }
    location / { return 404; }
CONF

KOLVANE_BENCH_ENDPOINT=127.0.0.1:$port KOLVANE_BENCH_ENDPOINT_HALF=127.0.0.1:$port_half \
  KOLVANE_BENCH_ENDPOINT_3000=localhost:$port KOLVANE_BENCH_CA=$work/ca.pem ${BENCH_COMMANDS_PREFIX:-} "$bench" "$@"
