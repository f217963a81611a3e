#!/usr/bin/env bash
# Static-file throughput of the web server beside nginx, on request only:
# wrk with keep-alive fetches a 4 KB and a 1 MiB file from tarvo and from
# nginx serving the same folder on another loopback port, and prints the
# requests per second of both and their ratio. Installs wrk and nginx-light
# when missing (benchmarks only; the tests never need them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
install_missing_packages wrk nginx-light
setup_ccache

BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tarvo >/dev/null

WORK=$(mktemp -d)
TARVO_PID=""
NGINX_CONF="$WORK/nginx.conf"
cleanup() {
  [ -n "$TARVO_PID" ] && kill -TERM "$TARVO_PID" 2>/dev/null && wait "$TARVO_PID" 2>/dev/null || true
  [ -f "$WORK/nginx.pid" ] && nginx -c "$NGINX_CONF" -s stop 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mkdir -p "$WORK/web" "$WORK/logs"
head -c 4096 /dev/urandom > "$WORK/web/small.bin"
head -c 1048576 /dev/urandom > "$WORK/web/large.bin"
TARVO_PORT=$(free_port)
NGINX_PORT=$(free_port)

cat > "$WORK/Tarvo.ini" <<INI
APP-ID: webbench
PORT: $TARVO_PORT
USE-KEEP-ALIVE: 1
WEB-DIR: $WORK/web
LOG-DIR: $WORK/logs
INI
"$BUILD/bin/tarvo" "-ini=$WORK/Tarvo.ini" /u >/dev/null 2>&1 &
TARVO_PID=$!

cat > "$NGINX_CONF" <<CONF
worker_processes 4;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events {}
http {
  access_log off;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/web; }
}
CONF
nginx -c "$NGINX_CONF"

for port in $TARVO_PORT $NGINX_PORT; do
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" && break; sleep 0.1; done
done

rps() {  # wrk's requests per second for a URL
  wrk -t4 -c32 -d10s -H 'Connection: keep-alive' "$1" | awk '/Requests\/sec/ {print $2}'
}
for file in small.bin large.bin; do
  t=$(rps "http://127.0.0.1:$TARVO_PORT/$file")
  n=$(rps "http://127.0.0.1:$NGINX_PORT/$file")
  printf '%-10s tarvo %10s req/s   nginx %10s req/s   ratio %s\n' "$file" "$t" "$n" \
    "$(python3 -c "print(round($t/$n, 3))")"
done
