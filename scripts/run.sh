#!/usr/bin/env bash
# Installs what the build and the server need, builds Release and serves
# the bundled sample application (a contact list, samples/) windowless;
# its logs go to build/release/bin/Logs. The last line printed names the
# URL to open; Ctrl-C (SIGINT) or SIGTERM stops the server cleanly.
#
#   scripts/run.sh             contacts in the block-file database
#   scripts/run.sh postgres    contacts in PostgreSQL (samples/postgres/):
#                              the server app_config.xml names, or, when
#                              nothing answers there, a private cluster in
#                              build/release/sample_pg started and stopped
#                              with the sample
#
# Further arguments pass on to the program. The exit status is the
# program's; 1 when it did not start (a port that another process holds
# is named with that process).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/pg_cluster.sh"

postgres=0
if [ "${1:-}" = "postgres" ]; then
  postgres=1
  shift
fi
packages=("${TARVO_RUN_PACKAGES[@]}")
[ $postgres -eq 1 ] && packages+=(postgresql-15 postgresql-client-15)
install_missing_packages "${packages[@]}"
setup_ccache

BUILD="$ROOT/build/release"
# A build folder configured once keeps itself current: the build step runs
# CMake again when a CMake file changed.
if [ ! -f "$BUILD/CMakeCache.txt" ] || [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF \
    -DTARVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" --target tarvo tarvo_lower_case_map

INI="$ROOT/samples/Tarvo.ini"
[ $postgres -eq 1 ] && INI="$ROOT/samples/postgres/Tarvo.ini"
PORT=$(sed -n 's/^PORT: *\([0-9]*\).*/\1/p' "$INI" | head -n 1)
URL="http://127.0.0.1:$PORT/default.htm"

# The processes listening on the TCP port, as "name (process N)".
port_holders() {
  ss -ltnpH "( sport = :$1 )" 2>/dev/null |
    grep -o 'users:(([^)]*' | sed -E 's/.*"([^"]*)",pid=([0-9]+).*/\1 (process \2)/' | sort -u |
    paste -sd, - || true
}

# Whether process $2 listens on TCP port $1.
listens() { ss -ltnpH "( sport = :$1 )" 2>/dev/null | grep -q "pid=$2,"; }

holder=$(port_holders "$PORT")
if [ -n "$holder" ] || ss -ltnH "( sport = :$PORT )" 2>/dev/null | grep -q .; then
  echo "Port $PORT is already in use by ${holder:-another process}; the sample was not started." >&2
  echo "Stop that process, or set another PORT in $INI." >&2
  exit 1
fi

# The application configuration document is read beside the program.
rm -f "$BUILD/bin/app_config.xml"
pg_started=0
if [ $postgres -eq 1 ]; then
  CONFIG="$ROOT/samples/postgres/app_config.xml"
  server=$(sed -n 's:.*<server>\(.*\)</server>.*:\1:p' "$CONFIG" | head -n 1)
  if pg_isready -q -t 3 -h "${server%%:*}" -p "${server##*:}"; then
    cp "$CONFIG" "$BUILD/bin/app_config.xml"
  else
    echo "No PostgreSQL server answers at $server: starting the sample's own in $BUILD/sample_pg"
    pg_cluster_start_kept "$BUILD/sample_pg"
    pg_started=1
    sample_pw_file="$PG_CLUSTER_KEPT_DIR/sample_pw"
    if [ ! -s "$sample_pw_file" ]; then
      head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$sample_pw_file"
      chmod 600 "$sample_pw_file"
    fi
    sample_pw=$(cat "$sample_pw_file")
    psql_admin() {
      PGPASSWORD="$TARVO_PG_PASSWORD" psql -qAt -v ON_ERROR_STOP=1 -h "$TARVO_PG_HOST" \
        -p "$TARVO_PG_PORT" -U "$TARVO_PG_USER" -d postgres "$@"
    }
    if [ -z "$(psql_admin -c "SELECT 1 FROM pg_roles WHERE rolname = 'tarvo_sample'")" ]; then
      psql_admin -c "CREATE ROLE tarvo_sample LOGIN PASSWORD '$sample_pw'"
    fi
    if [ -z "$(psql_admin -c "SELECT 1 FROM pg_database WHERE datname = 'tarvo_sample'")" ]; then
      psql_admin -c "CREATE DATABASE tarvo_sample OWNER tarvo_sample ENCODING 'UTF8'"
    fi
    sed -e "s:<server>.*</server>:<server>127.0.0.1\:$TARVO_PG_PORT</server>:" \
      -e "s:<password_ed>.*</password_ed>:<password_ed>$sample_pw</password_ed>:" \
      "$CONFIG" >"$BUILD/bin/app_config.xml"
  fi
  # Its form is read before the settings' database folders apply, from the
  # program's own design folder.
  mkdir -p "$BUILD/bin/app"
  cp "$ROOT/samples/app/app/qa_app_config.xmd" "$BUILD/bin/app/"
fi

finish() {
  [ $pg_started -eq 1 ] && pg_cluster_stop_kept
  exit "$1"
}

"$BUILD/bin/tarvo" "-ini=$INI" /u "$@" &
pid=$!
stop() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" && status=0 || status=$?
  finish "$status"
}
trap stop INT TERM
# Ready when this process itself listens on the port, not when something
# answers there.
for _ in $(seq 1200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    holder=$(port_holders "$PORT")
    if [ -n "$holder" ]; then
      echo "The server did not start: port $PORT is in use by $holder." >&2
    else
      echo "The server did not start (status $status); see $BUILD/bin/Logs" >&2
    fi
    finish 1
  fi
  listens "$PORT" "$pid" && break
  sleep 0.1
done
if ! listens "$PORT" "$pid"; then
  echo "The server did not listen on port $PORT within two minutes; see $BUILD/bin/Logs" >&2
  stop
fi
echo "Tarvo sample running: open $URL in a browser (Ctrl-C stops it)"
wait "$pid" && status=0 || status=$?
finish "$status"
