#!/usr/bin/env bash
# Fuzzes the Jet engine: open, scan of every table, index walk and check.
#
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# Builds build-fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# seeds the corpus (build-fuzz/corpus) with the real test files and runs one
# fuzzing job for SECONDS (default 600). Crashes land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
testdata="${HISTORICO_JET_TESTDATA:-../shared/testdata/jet}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DHISTORICO_FUZZ=ON -DHISTORICO_BUILD_GUI=OFF -DHISTORICO_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j2 --target jet-fuzz

mkdir -p build-fuzz/corpus build-fuzz/seeds build-fuzz/findings
if [ -d "$testdata" ]; then
  cp -n "$testdata"/*.mdb build-fuzz/seeds/ 2>/dev/null || true
fi

exec build-fuzz/bin/jet-fuzz -max_total_time="$seconds" \
  -max_len=4194304 -rss_limit_mb=2048 -timeout=20 \
  -artifact_prefix=build-fuzz/findings/ "$@" build-fuzz/corpus build-fuzz/seeds
