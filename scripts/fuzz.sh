#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang and the sanitizers and runs one.
#   scripts/fuzz.sh [seconds] [target]   (defaults: 300, script_parser_fuzz)
# A target's dictionary is fuzz/<target>.dict and its seeds fuzz/seeds/<target>/
# when they exist (the script parser's: fuzz/script.dict and the script
# fixtures). New inputs collect in build/fuzz/corpus/<target>; a crash is
# written to build/fuzz/crash-*.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
install_missing_packages "${TARVO_FUZZ_PACKAGES[@]}"
setup_ccache

SECONDS_TO_RUN=${1:-300}
TARGET=${2:-script_parser_fuzz}
BUILD="$ROOT/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVO_SANITIZE=ON -DTARVO_BUILD_FUZZ=ON -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target "$TARGET"

CORPUS="$BUILD/corpus/$TARGET"
mkdir -p "$CORPUS"
DICT="$ROOT/fuzz/script.dict"
SEEDS="$ROOT/tests/fixtures/scripts"
[ -f "$ROOT/fuzz/$TARGET.dict" ] && DICT="$ROOT/fuzz/$TARGET.dict"
[ -d "$ROOT/fuzz/seeds/$TARGET" ] && SEEDS="$ROOT/fuzz/seeds/$TARGET"
cp -n "$SEEDS"/* "$CORPUS"/ 2>/dev/null || true
export MEMORY_MIMALLOC=0
export ASAN_OPTIONS="detect_leaks=1"
cd "$BUILD"
"$BUILD/bin/$TARGET" "$CORPUS" -dict="$DICT" -max_total_time="$SECONDS_TO_RUN" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
