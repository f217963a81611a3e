#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) with every benchmark program compiled but not
# run, starts the servers the tests need and runs every test; the servers
# are stopped however the tests end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/pg_cluster.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mail_peers.sh"
install_missing_packages
install_missing_packages "${TARVO_BENCH_PACKAGES[@]}"  # the benchmarks' peers, to compile them
setup_ccache

# The hosted .NET assemblies are built where the SDK is expected; CI then
# fails the tests that would otherwise skip without the runtime.
TARVO_DOTNET=OFF
if dotnet_expected; then
  require_dotnet_sdk
  TARVO_DOTNET=ON
  if [ "${CI:-}" = true ]; then
    export TARVO_REQUIRE_DOTNET=1
  fi
fi

BUILD="$ROOT/build/test"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON \
  -DTARVO_BUILD_BENCH=ON -DTARVO_DOTNET="$TARVO_DOTNET" >/dev/null
cmake --build "$BUILD"
trap 'mail_peers_stop; pg_cluster_stop' EXIT
pg_cluster_start "$BUILD"
mail_peers_start "$BUILD"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
