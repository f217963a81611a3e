#!/usr/bin/env bash
# The web server under traffic beside nginx 1.22 and PHP 8.2-FPM (behind
# that nginx), on request only; the tests never need any of this.
#
# wrk drives each server in turn on the same machine and files: the 1 KB
# static file over kept connections (1, 16, 256 clients) and with
# "Connection: close" (16, 256), the sample's hello page against the same
# page in PHP (kept and closed, 16 and 256), 512 kept clients for a long
# run (errors and p99; then again with a busy loop on every processor),
# 300 slow clients beside 16 ordinary ones (their
# median), the server CPU and the voluntary context switches (sleeps) each
# kept and closed request costs, TLS handshakes and tarvo's resident
# memory before and after. One table of ratios; the target of each row
# beside it. Each paired row runs both servers in three alternated rounds
# and shows the median: on a shared machine one run of each, one after the
# other, moves by 10-20% with what the neighbours do.
#
# TLS handshakes: both servers hold the same RSA 2048 certificate and issue
# session tickets (nginx with TLS 1.3 turned on, which 1.22 leaves off).
# The clients pin the protocol, the suite and the group through their
# OpenSSL configuration, so both servers speak the same TLS: 1.3 with
# TLS_AES_128_GCM_SHA256 and 1.2 with ECDHE-RSA-AES128-GCM-SHA256, X25519
# either way. wrk with "Connection: close" opens a connection per request
# and resumes its session on it (a check before the rows counts both);
# openssl s_time -new makes full handshakes, a new session each.
#
#   bench/web_bench.sh            (WEB_BENCH_SECONDS=10, WEB_BENCH_LONG=60)
#   WEB_BENCH_ONLY=tls,close bench/web_bench.sh   (some of: kept close tls
#                                 hello long slow middleware; the memory row
#                                 needs all)
#   WEB_BENCH_TARVO=/path/tarvo bench/web_bench.sh   (another build of the
#                                 program, e.g. the one before a change)
#   WEB_BENCH_ROUNDS=1 bench/web_bench.sh   (one run of each server a row)
#
# Installs what the build needs, wrk, nginx-light, php8.2-fpm and strace
# (the TLS check counts accepted connections with it) when missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
install_missing_packages
install_missing_packages wrk nginx-light php8.2-fpm strace
setup_ccache

SECONDS_EACH=${WEB_BENCH_SECONDS:-10}
ROUNDS=${WEB_BENCH_ROUNDS:-3}
SECONDS_LONG=${WEB_BENCH_LONG:-60}
ONLY=${WEB_BENCH_ONLY:-}
want() { [ -z "$ONLY" ] || [[ ",$ONLY," == *",$1,"* ]]; }
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tarvo >/dev/null

WORK=$(mktemp -d)
chmod 755 "$WORK"
TARVO_PID=""
HOSTED_PID=""
SLOW_PID=""
BUSY_PID=""
NGINX_CONF="$WORK/nginx.conf"
cleanup() {
  [ -n "$SLOW_PID" ] && kill "$SLOW_PID" 2>/dev/null || true
  [ -n "$BUSY_PID" ] && kill -TERM -- "-$BUSY_PID" 2>/dev/null || true
  [ -n "$TARVO_PID" ] && kill -TERM "$TARVO_PID" 2>/dev/null && wait "$TARVO_PID" 2>/dev/null || true
  [ -n "$HOSTED_PID" ] && kill -TERM "$HOSTED_PID" 2>/dev/null && wait "$HOSTED_PID" 2>/dev/null || true
  [ -f "$WORK/nginx.pid" ] && nginx -c "$NGINX_CONF" -s stop 2>/dev/null || true
  [ -f "$WORK/fpm.pid" ] && kill "$(cat "$WORK/fpm.pid")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cp -r "$ROOT/samples" "$WORK/samples"
WEB="$WORK/samples/web"
mkdir -p "$WORK/logs" "$WORK/data"
head -c 1024 /dev/urandom > "$WEB/f1k.bin"
cat > "$WEB/hello.php" <<'PHP'
<!DOCTYPE html>
<html>
<head><title>Hello</title></head>
<body>
<p>Hello, <?= htmlspecialchars($_GET['name'] ?? '', ENT_QUOTES) ?>!</p>
</body>
</html>
PHP
chmod -R a+rX "$WORK/samples"
TARVO_PORT=$(free_port)
NGINX_PORT=$(free_port)
FPM_PORT=$(free_port)
TARVO_TLS_PORT=$(free_port)
NGINX_TLS_PORT=$(free_port)
NGINX_TLS_CHECK_PORT=$(free_port)

# The program's folder as a copy that holds the certificate both servers
# use: the program linked, its neighbours symlinked.
BIN="$WORK/bin"
CERT="$BIN/config/cert/bench/bench"
mkdir -p "$(dirname "$CERT")"
TARVO_BINARY=${WEB_BENCH_TARVO:-$BUILD/bin/tarvo}
ln "$TARVO_BINARY" "$BIN/tarvo" 2>/dev/null || cp "$TARVO_BINARY" "$BIN/tarvo"
for entry in "$BUILD/bin"/*; do
  case "$(basename "$entry")" in tarvo | config) ;; *) ln -s "$entry" "$BIN/" ;; esac
done
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout "$CERT.key" -out "$CERT.crt" 2>/dev/null

# Every client of the bench comes from 127.0.0.1, as nginx sees them too:
# the per-address cap would refuse the rows past 256 clients.
cat > "$WORK/Tarvo.ini" <<INI
APP-ID: webbench
PORT: $TARVO_PORT
USE-KEEP-ALIVE: 1
MAX-CONNECTIONS-PER-ADDRESS: 0
WEB-DIR: $WEB
LOG-DIR: $WORK/logs
APPLICATION-MODULE: contacts
DB-DIR: app $WORK/samples/app/app
DB-DIR: contacts $WORK/samples/app/contacts
DB-DIR: data $WORK/data
PORT-2: $TARVO_TLS_PORT
PORT-2-CERT: bench
INI
# In a session of its own, as nginx and PHP-FPM are once they daemonize:
# with the kernel's automatic grouping (sched_autogroup_enabled) each
# session shares the processors as one, so a server left in the bench's
# session would share its part with the clients, where nginx has one of
# its own. (Not a process group leader here, setsid keeps the process.)
setsid "$BIN/tarvo" "-ini=$WORK/Tarvo.ini" /u >"$WORK/tarvo.out" 2>&1 &
TARVO_PID=$!

cat > "$WORK/php-fpm.conf" <<FPM
[global]
pid = $WORK/fpm.pid
error_log = $WORK/fpm.log
daemonize = yes
[bench]
user = www-data
group = www-data
listen = 127.0.0.1:$FPM_PORT
pm = static
pm.max_children = 16
FPM
php-fpm8.2 -y "$WORK/php-fpm.conf" -R

cat > "$NGINX_CONF" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGINX_PORT backlog=4096;
    root $WEB;
    location ~ \.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass 127.0.0.1:$FPM_PORT;
    }
  }
  ssl_certificate $CERT.crt;
  ssl_certificate_key $CERT.key;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$NGINX_TLS_PORT ssl backlog=4096;
    root $WEB;
  }
  # The same, logging what each TLS request got: for the check only.
  log_format tls '\$connection \$ssl_protocol \$ssl_cipher \$ssl_curve \$ssl_session_reused';
  server {
    listen 127.0.0.1:$NGINX_TLS_CHECK_PORT ssl backlog=4096;
    access_log $WORK/nginx-tls.log tls;
    root $WEB;
  }
}
CONF

# The clients' TLS: one OpenSSL configuration for each protocol.
tls_client_conf() {
  cat > "$WORK/tls$1.cnf" <<CNF
openssl_conf = bench_init
[bench_init]
ssl_conf = bench_ssl
[bench_ssl]
system_default = bench_tls
[bench_tls]
MinProtocol = TLSv$2
MaxProtocol = TLSv$2
$3
Groups = X25519
CNF
}
tls_client_conf 13 1.3 "Ciphersuites = TLS_AES_128_GCM_SHA256"
tls_client_conf 12 1.2 "CipherString = ECDHE-RSA-AES128-GCM-SHA256"
nginx -c "$NGINX_CONF"

wait_for() {
  for _ in $(seq 600); do curl -skf -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  exit 1
}
TARVO="http://127.0.0.1:$TARVO_PORT"
NGINX="http://127.0.0.1:$NGINX_PORT"
wait_for "$TARVO/f1k.bin"
wait_for "$NGINX/f1k.bin"
wait_for "$NGINX/hello.php?name=x"
TARVO_TLS="https://127.0.0.1:$TARVO_TLS_PORT"
NGINX_TLS="https://127.0.0.1:$NGINX_TLS_PORT"
wait_for "$TARVO_TLS/f1k.bin"
wait_for "$NGINX_TLS/f1k.bin"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$TARVO_PID/status"; }
# The CPU ticks of a process and its children (nginx's workers).
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# The voluntary context switches of a process's threads and its children's
# (nginx's workers): the sleeps each request or connection costs. Threads
# that end take theirs along, so a run that shrinks tarvo's pool of
# waiting threads reads low.
vol_switches() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(cat /proc/"$pid"/task/*/status 2>/dev/null |
      awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}')))
  done
  echo "$total"
}

# wrk <clients> <seconds> <url> [close]:
#   "<req/s> <p50 ms> <p99 ms> <errors> <requests>"
# (WRK_TLS=13 or 12: the client's TLS configuration)
run_wrk() {
  local clients=$1 seconds=$2 url=$3 close=${4:-} threads=2
  [ "$clients" -lt 2 ] && threads=1
  local extra=()
  [ -n "$close" ] && extra=(-H "Connection: close")
  env ${WRK_TLS:+OPENSSL_CONF="$WORK/tls$WRK_TLS.cnf"} wrk -t"$threads" -c"$clients" -d"${seconds}s" --latency "${extra[@]}" "$url" | awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000
      return v
    }
    /Requests\/sec/ {rps = $2}
    / requests in / {total = $1}
    $1 == "50%" {p50 = ms($2)}
    $1 == "99%" {p99 = ms($2)}
    /Socket errors/ {gsub(/,/, ""); errors = $4 + $6 + $8 + $10}
    /Non-2xx/ {errors += $5}
    END {printf "%s %.3f %.3f %d %d\n", rps, p50, p99, errors, total}'
}

ratio() {
  case "$1$2" in
    *-*) echo - ;;  # a figure that could not be had
    *) python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('%.2f' % (a / b if b else 0))" "$1" "$2" ;;
  esac
}
row() { printf '%-44s %12s %12s %7s   %s\n' "$@"; }

NGINX_MASTER=$(cat "$WORK/nginx.pid")
run_wrk 16 2 "$TARVO/hello.htm?name=warm" >/dev/null  # pages compiled, threads started
RSS_BEFORE=$(rss_kb)
echo "tarvo $TARVO_PORT, nginx $NGINX_PORT, php-fpm $FPM_PORT; ${SECONDS_EACH}s a run, $ROUNDS alternated rounds a row"
row "case" "tarvo" "peer" "ratio" "target"
# wrk_rate <run_wrk arguments>: "<req/s> <requests>"
wrk_rate() {
  local rate total
  read -r rate _ _ _ total <<<"$(run_wrk "$@")"
  echo "$rate $total"
}
# measured <pid> <command>: "<rate> <events> <CPU ticks> <switches>" of the
# command (which prints "<rate> <events>"), with the CPU ticks and the
# voluntary context switches of the server <pid> around it.
measured() {
  local c0 s0 rate events
  c0=$(cpu_ticks "$1")
  s0=$(vol_switches "$1")
  read -r rate events <<<"$(eval "$2")"
  echo "$rate $events $(($(cpu_ticks "$1") - c0)) $(($(vol_switches "$1") - s0))"
}
# paired <label> <target> <per what|-> <tarvo command> <nginx command>: the
# two commands in ROUNDS rounds, each round in the other order than the one
# before, so that a machine that speeds up or slows down during the run
# weighs on both servers alike. A row of the median rates and the median of
# the rounds' ratios (the rounds' own ratios beside the target); unless
# <per what> is "-", a row of the CPU per event and one of the switches per
# event over all rounds ("-" when threads that ended took more switches
# along than a round added).
paired() {
  local round rounds=()
  for ((round = 0; round < ROUNDS; round++)); do
    if ((round % 2 == 0)); then
      rounds+=("$(measured "$TARVO_PID" "$4")" "$(measured "$NGINX_MASTER" "$5")")
    else
      local n
      n=$(measured "$NGINX_MASTER" "$5")
      rounds+=("$(measured "$TARVO_PID" "$4")" "$n")
    fi
  done
  python3 - "$1" "$2" "$3" "${rounds[@]}" <<'PY'
import sys
label, target, per = sys.argv[1:4]
runs = [list(map(float, r.split())) for r in sys.argv[4:]]
ours, peers = runs[0::2], runs[1::2]
def row(*cells):
    print('%-44s %12s %12s %7s   %s' % cells)
def ratio(a, b):
    return a / b if b else 0.0
def median_run(rs):
    return sorted(rs, key=lambda r: r[0])[(len(rs) - 1) // 2][0]
ratios = [ratio(o[0], p[0]) for o, p in zip(ours, peers)]
rounds = ' '.join('%.2f' % r for r in ratios)
row(label, '%.0f' % median_run(ours), '%.0f' % median_run(peers),
    '%.2f' % sorted(ratios)[(len(ratios) - 1) // 2],
    target + ('   (rounds: %s)' % rounds if len(ratios) > 1 else ''))
if per == '-':
    sys.exit()
def per_event(rs, i, scale):
    events = sum(r[1] for r in rs)
    if not events or any(r[i] < 0 for r in rs):
        return None
    return sum(r[i] for r in rs) * scale / events
for name, i, scale, fmt in (('server CPU per %s (ms)', 2, 10, '%.4f'),
                            ('voluntary switches per %s', 3, 1, '%.2f')):
    t, n = per_event(ours, i, scale), per_event(peers, i, scale)
    shown = [fmt % v if v is not None else '-' for v in (t, n)]
    both = t is not None and n is not None and n
    row('  ' + name % per, shown[0], shown[1], '%.2f' % (t / n) if both else '-', '(lower is better)')
PY
}
if want kept; then
  for c in 1 16 256; do
    paired "1 KB kept, $c clients (req/s; nginx)" ">= 1.0" "kept request" \
      "wrk_rate $c $SECONDS_EACH $TARVO/f1k.bin" "wrk_rate $c $SECONDS_EACH $NGINX/f1k.bin"
  done
fi
if want close; then
  for c in 16 256; do
    paired "1 KB close, $c clients (req/s; nginx)" ">= 0.5" "closed request" \
      "wrk_rate $c $SECONDS_EACH $TARVO/f1k.bin close" "wrk_rate $c $SECONDS_EACH $NGINX/f1k.bin close"
  done
fi
# The same page through the hosted web host (a second program on a copy of
# the sample whose start-up script hands it over) beside the native
# listener: the "peer" column is the listener here. Needs the built
# managed assemblies and the .NET 10 runtime with ASP.NET Core.
if want middleware && [ -f "$BUILD/bin/dotnetcore/core/Kavro.TARVO.dll" ]; then
  HOSTED_PORT=$(free_port)
  cp -r "$ROOT/samples" "$WORK/hosted"
  mkdir -p "$WORK/hosted_logs" "$WORK/hosted_data"
  cat >> "$WORK/hosted/app/contacts/contacts_module.js" <<JS

function OnModuleStart() {
  var host = DotNetCoreHost().GetAssembly('Kavro.TARVO').CreateClassObject('Kavro.TARVO.Middleware');
  host.Port = $HOSTED_PORT;
  host.Address = '127.0.0.1';
  SetGlobalTARVOMiddlewareObject(host);
}
JS
  cat > "$WORK/Tarvo-hosted.ini" <<INI
APP-ID: webbench_hosted
PORT: $HOSTED_PORT
USE-KEEP-ALIVE: 1
WEB-DIR: $WORK/hosted/web
LOG-DIR: $WORK/hosted_logs
APPLICATION-MODULE: contacts
DB-DIR: app $WORK/hosted/app/app
DB-DIR: contacts $WORK/hosted/app/contacts
DB-DIR: data $WORK/hosted_data
DOTNETCORE-TARVO:
INI
  setsid "$BIN/tarvo" "-ini=$WORK/Tarvo-hosted.ini" /u >"$WORK/hosted.out" 2>&1 &
  HOSTED_PID=$!
  HOSTED="http://127.0.0.1:$HOSTED_PORT"
  wait_for "$HOSTED/hello.htm?name=warm"
  run_wrk 16 2 "$HOSTED/hello.htm?name=warm" >/dev/null
  # paired_hosted <clients>: median req/s of the host and of the listener in
  # alternated rounds, and their ratio.
  paired_hosted() {
    local c=$1
    local round rounds=()
    local hosted native
    for ((round = 0; round < ROUNDS; round++)); do
      if ((round % 2 == 0)); then
        hosted=$(wrk_rate "$c" "$SECONDS_EACH" "$HOSTED/hello.htm?name=x")
        native=$(wrk_rate "$c" "$SECONDS_EACH" "$TARVO/hello.htm?name=x")
      else
        native=$(wrk_rate "$c" "$SECONDS_EACH" "$TARVO/hello.htm?name=x")
        hosted=$(wrk_rate "$c" "$SECONDS_EACH" "$HOSTED/hello.htm?name=x")
      fi
      rounds+=("$hosted" "$native")
    done
    python3 - "$c" "${rounds[@]}" <<'PY'
import sys
c, runs = sys.argv[1], [float(r.split()[0]) for r in sys.argv[2:]]
hosted, native = sorted(runs[0::2]), sorted(runs[1::2])
h, n = hosted[(len(hosted) - 1) // 2], native[(len(native) - 1) // 2]
print('%-44s %12.0f %12.0f %7.2f   %s' % ('hello page via the web host, %s kept (listener)' % c,
                                        h, n, h / n if n else 0.0, '(report only)'))
PY
  }
  for c in 1 16; do
    paired_hosted "$c"
  done
  kill -TERM "$HOSTED_PID" 2>/dev/null && wait "$HOSTED_PID" 2>/dev/null || true
  HOSTED_PID=""
elif want middleware; then
  row "hello page via the web host" "-" "-" "-" "(no built managed assemblies)"
fi

# accepts <pid...> -- <command...>: the connections the processes accept
# while the command runs (strace counts their successful accept calls).
accepts() {
  local pids=() tracer
  while [ "$1" != "--" ]; do pids+=(-p "$1"); shift; done
  shift
  strace -f -c -e trace=accept,accept4 -o "$WORK/accepts" "${pids[@]}" 2>/dev/null &
  tracer=$!
  sleep 0.5  # attached
  "$@" >/dev/null
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  awk '$NF ~ /^accept4?$/ {n += $4 - ($5 ~ /^[0-9]+$/ ? $5 : 0)} END {print n + 0}' "$WORK/accepts"
}
get_once() {
  local conf=$1 port=$2
  shift 2
  printf 'GET /f1k.bin HTTP/1.0\r\n\r\n' |
    OPENSSL_CONF=$conf timeout 20 openssl s_client -connect "127.0.0.1:$port" -ign_eof "$@" 2>&1
}
check_wrk() { WRK_TLS=$1 run_wrk 4 2 "https://127.0.0.1:$2/f1k.bin" close >"$WORK/check"; }
# tls_check <name> <port> <version 13|12> <pids...>: what a client of that
# configuration gets (protocol, suite, group, a resumed session) and how
# many connections 2 s of the rows' wrk open for how many requests.
tls_check() {
  local name=$1 port=$2 v=$3 conf="$WORK/tls$3.cnf" first again connections
  shift 3
  # A request read to its end: the session tickets come before the answer.
  first=$(get_once "$conf" "$port" -sess_out "$WORK/sess" |
    grep -a -o -E "^New, TLSv[0-9.]+, Cipher is [A-Z0-9_-]+|Server Temp Key: [A-Za-z0-9]+" |
    paste -sd ' ' || true)
  again=$(get_once "$conf" "$port" -sess_in "$WORK/sess" |
    grep -a -o -E "^(New|Reused), TLSv[0-9.]+" | head -1 || true)
  connections=$(accepts "$@" -- check_wrk "$v" "$port")
  read -r _ _ _ _ requests <"$WORK/check"
  printf '  %-6s TLS %s: %s; then %s; wrk: %d requests, %d connections\n' "$name" "$v" "$first" \
    "$again" "$requests" "$connections"
}
# full_handshakes <port> <version>: "<handshakes/s> <handshakes>" of 16
# openssl s_time -new clients, each connection a new session and one GET
# (s_time sets the protocol range itself: its own option pins it).
full_handshakes() {
  local port=$1 conf="$WORK/tls$2.cnf" t0 t1 n
  t0=$(date +%s.%N)
  n=$({
    for _ in $(seq 16); do
      OPENSSL_CONF=$conf openssl s_time -connect "127.0.0.1:$port" -new -www /f1k.bin \
        "-tls1_${2#1}" -time "$SECONDS_EACH" 2>/dev/null | awk '/connections in .* real seconds/ {print $1}' &
    done
    wait
  } | awk '{n += $1} END {print n + 0}')
  t1=$(date +%s.%N)
  python3 -c "import sys; n, a, b = map(float, sys.argv[1:]); print('%.0f %d' % (n / (b - a), n))" "$n" "$t0" "$t1"
}
if want tls; then
  echo "TLS as the clients get it (same certificate, tickets on both servers):"
  for v in 13 12; do
    tls_check tarvo "$TARVO_TLS_PORT" $v "$TARVO_PID"
    tls_check nginx "$NGINX_TLS_CHECK_PORT" $v $(pgrep -P "$NGINX_MASTER")
    OPENSSL_CONF="$WORK/tls$v.cnf" openssl s_time -connect "127.0.0.1:$NGINX_TLS_CHECK_PORT" -new \
      -www /f1k.bin "-tls1_${v#1}" -time 1 >/dev/null 2>&1 || true
  done
  echo "  nginx's log of the checks and a second of s_time -new (r = resumed, . = new):"
  awk '{print "   ", $2, $3, $4, $5}' "$WORK/nginx-tls.log" | sort | uniq -c
  for v in 13 12; do
    paired "TLS 1.${v#1} resumed handshakes/s, 16 (nginx)" ">= 0.9" handshake \
      "WRK_TLS=$v wrk_rate 16 $SECONDS_EACH $TARVO_TLS/f1k.bin close" \
      "WRK_TLS=$v wrk_rate 16 $SECONDS_EACH $NGINX_TLS/f1k.bin close"
  done
  for v in 13 12; do
    paired "TLS 1.${v#1} full handshakes/s, 16 (nginx)" ">= 0.9" handshake \
      "full_handshakes $TARVO_TLS_PORT $v" "full_handshakes $NGINX_TLS_PORT $v"
  done
fi
if want hello; then
  for mode in kept close; do
    for c in 16 256; do
      flag=""
      [ "$mode" = close ] && flag=close
      paired "hello page $mode, $c clients (req/s; PHP-FPM)" ">= 1.0" - \
        "wrk_rate $c $SECONDS_EACH '$TARVO/hello.htm?name=bench' $flag" \
        "wrk_rate $c $SECONDS_EACH '$NGINX/hello.php?name=bench' $flag"
    done
  done
fi
# long_rows <label>: 512 kept clients on each server for the long run, in
# ROUNDS alternated rounds: the median p99 of each, the median of the
# rounds' ratios (the rounds' own beside the target), the failed requests
# of all rounds.
long_rows() {
  local round runs=()
  for ((round = 0; round < ROUNDS; round++)); do
    local t n
    if ((round % 2 == 0)); then
      t=$(run_wrk 512 "$SECONDS_LONG" "$TARVO/f1k.bin")
      n=$(run_wrk 512 "$SECONDS_LONG" "$NGINX/f1k.bin")
    else
      n=$(run_wrk 512 "$SECONDS_LONG" "$NGINX/f1k.bin")
      t=$(run_wrk 512 "$SECONDS_LONG" "$TARVO/f1k.bin")
    fi
    runs+=("$t" "$n")
  done
  python3 - "$1" "$SECONDS_LONG" "${runs[@]}" <<'PY'
import sys
label, seconds = sys.argv[1:3]
runs = [r.split() for r in sys.argv[3:]]
ours, peers = runs[0::2], runs[1::2]
def row(*cells):
    print('%-44s %12s %12s %7s   %s' % cells)
def median(values):
    return sorted(values)[(len(values) - 1) // 2]
t99 = [float(r[2]) for r in ours]
n99 = [float(r[2]) for r in peers]
ratios = [t / n if n else 0.0 for t, n in zip(t99, n99)]
rounds = ' '.join('%.2f' % r for r in ratios)
row('512 kept clients %ss%s, p99 (ms; nginx)' % (seconds, label), '%.1f' % median(t99),
    '%.1f' % median(n99), '%.2f' % median(ratios),
    '<= 3.0' + ('   (rounds: %s)' % rounds if len(ratios) > 1 else ''))
row('  failed requests, all rounds', '%d' % sum(int(r[3]) for r in ours),
    '%d' % sum(int(r[3]) for r in peers), '', '0')
PY
}
if want long; then
  long_rows ""
  # Then with every processor kept busy by other processes: a loop per
  # processor, all in one session of their own (one more user of the
  # machine beside the servers and the clients).
  setsid bash -c 'for _ in $(seq "$(nproc)"); do yes >/dev/null & done; wait' &
  BUSY_PID=$!
  sleep 1
  long_rows " busy"
  kill -TERM -- "-$BUSY_PID" 2>/dev/null || true
  BUSY_PID=""
fi
want slow || { [ -n "$ONLY" ] && exit 0; }

# 300 clients that send a header byte a second, beside 16 ordinary ones.
python3 - "$TARVO_PORT" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
slow = []
for _ in range(300):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /f1k.bin HTTP/1.1\r\nHost: x\r\n")
    slow.append(s)
while True:
    time.sleep(1)
    for s in list(slow):
        try:
            s.sendall(b"X: 1\r\n")
        except OSError:
            slow.remove(s)
PY
SLOW_PID=$!
sleep 2
read -r _ p50 _ _ <<<"$(run_wrk 16 "$SECONDS_EACH" "$TARVO/f1k.bin")"
kill "$SLOW_PID" 2>/dev/null || true
SLOW_PID=""
row "16 clients beside 300 slow ones, median (ms)" "$p50" "" "" "< 10"

sleep 2
RSS_AFTER=$(rss_kb)
row "tarvo resident memory after/before (KB)" "$RSS_AFTER" "$RSS_BEFORE" "$(ratio "$RSS_AFTER" "$RSS_BEFORE")" "<= 1.2"
