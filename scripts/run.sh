#!/usr/bin/env bash
# Installs what is missing, builds Release and serves the bundled sample
# application (a contact list, samples/) windowless; its logs go to
# build/release/bin/Logs. The last line printed names the URL to open;
# Ctrl-C (SIGINT) or SIGTERM stops the server cleanly.
#
#   scripts/run.sh             contacts in the block-file database
#   scripts/run.sh postgres    contacts in PostgreSQL (samples/postgres/)
#
# Further arguments pass on to the program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
setup_ccache

BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tarvo

INI="$ROOT/samples/Tarvo.ini"
# The application configuration document is read beside the program.
rm -f "$BUILD/bin/app_config.xml"
if [ "${1:-}" = "postgres" ]; then
  shift
  INI="$ROOT/samples/postgres/Tarvo.ini"
  cp "$ROOT/samples/postgres/app_config.xml" "$BUILD/bin/app_config.xml"
  # Its form is read before the settings' database folders apply, from the
  # program's own design folder.
  mkdir -p "$BUILD/bin/app"
  cp "$ROOT/samples/app/app/qa_app_config.xmd" "$BUILD/bin/app/"
fi
PORT=$(sed -n 's/^PORT: *\([0-9]*\).*/\1/p' "$INI" | head -n 1)
URL="http://127.0.0.1:$PORT/default.htm"

"$BUILD/bin/tarvo" "-ini=$INI" /u "$@" &
pid=$!
stop() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid"
  exit $?
}
trap stop INT TERM
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    echo "The server did not start (status $status); see $BUILD/bin/Logs" >&2
    exit 1
  fi
  curl -sf -o /dev/null "$URL" && break
  sleep 0.1
done
echo "Tarvo sample running: open $URL in a browser (Ctrl-C stops it)"
wait "$pid"
