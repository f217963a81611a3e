#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the server on the
# bundled sample in console mode (the console shell: "info", "quit"). Extra
# arguments pass on: "/u" runs windowless, logging to files, "/s" as a service
# in the foreground; SIGTERM or SIGINT stops either.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
setup_ccache

BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tarvo
exec "$BUILD/bin/tarvo" "-ini=$ROOT/samples/Tarvo.ini" "$@"
