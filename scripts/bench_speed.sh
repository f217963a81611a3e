#!/usr/bin/env bash
# Builds the Release benchmarks and runs the speed checks against their peers:
#   scripts/bench_speed.sh [suite|json|growth|all]   (default: all)
# suite: the script micro-suite beside Duktape's duk (installed here only,
# it is no dependency of the server) and QuickJS-ng's qjs (built once from
# ../shared/peers into build/bench/peers when that source is there; never linked
# into the product); json: the JSON writer and reader
# beside nlohmann::json and RapidJSON; growth: time per element of array,
# block and string growth at 1e4, 1e5 and 1e6.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
install_missing_packages "${TARVO_BENCH_PACKAGES[@]}"
setup_ccache

WHAT=${1:-all}
BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target scriptlib_bench suite_runner base_bench -- -j4
cd "$BUILD"
if [ "$WHAT" = suite ] || [ "$WHAT" = all ]; then
  PEERS="$ROOT/../shared/peers"
  [ -d "$PEERS" ] || PEERS="$ROOT/../../shared/peers"
  if [ -z "${TARVO_QJS:-}" ] && [ -x "$PEERS/build-qjs.sh" ]; then
    TARVO_QJS=$("$PEERS/build-qjs.sh" "$BUILD/peers" | tail -n 1)
    export TARVO_QJS
  fi
  bin/scriptlib_bench --benchmark_filter='BM_ScriptSuite'
fi
if [ "$WHAT" = json ] || [ "$WHAT" = all ]; then
  bin/scriptlib_bench --benchmark_filter='BM_Json(Write|Read)'
fi
if [ "$WHAT" = growth ] || [ "$WHAT" = all ]; then
  bin/base_bench --benchmark_filter='BM_Growth'
fi
