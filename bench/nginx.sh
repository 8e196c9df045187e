# shellcheck shell=bash
# nginx on loopback over TLS with a throw-away CA, for the bench run scripts. Source it, then:
#   nginx_setup     sets work (a temp folder removed at exit, with www/ served as root and an
#                   empty tmp/), port (a free one) and $work/ca.pem (the CA to trust)
#   nginx_start HTTP_DIRECTIVES [LISTEN_OPTIONS] <<CONF
#     ...directives of the one server block (locations)...
#   CONF
#                   writes $work/nginx.conf, starts nginx and returns once it answers
# Files under www/ must be world-readable: nginx workers drop root.

nginx_setup() {
  work=$(mktemp -d)
  nginx_pid=
  trap nginx_cleanup EXIT

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/san.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

  mkdir -p "$work/www" "$work/tmp"
  chmod 755 "$work" "$work/www"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
}

nginx_cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

nginx_start() {
  local http_directives=$1 listen_options=${2:-}
  {
    cat <<CONF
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
  keepalive_requests 100000;
  keepalive_timeout 300s;
  $http_directives
  server {
    listen 127.0.0.1:$port ssl${listen_options:+ $listen_options};
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
CONF
    cat
    printf '  }\n}\n'
  } >"$work/nginx.conf"

  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 100); do
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/error.log" >&2; exit 1; }
    # Any HTTP answer will do: it only shows that TLS is up.
    curl -s --cacert "$work/ca.pem" -o /dev/null "https://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not answer on 127.0.0.1:$port" >&2
  exit 1
}
