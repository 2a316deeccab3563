#!/usr/bin/env bash
# Fuzzes the Jet engine: open, scan of every table, index walk and check.
#
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# Builds build-fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# seeds the corpus (build-fuzz/corpus) with the real test files and runs one
# fuzzing process (one core) for SECONDS (default 600). Inputs are cut at
# FUZZ_MAX_LEN bytes (default 512 KiB: a larger file is fuzzed as its first
# pages, which keeps a run at hundreds of inputs a second instead of tens).
# Crashes land in build-fuzz/findings/; reproduce one with
#   build-fuzz/bin/jet-fuzz build-fuzz/findings/crash-...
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
  -max_len="${FUZZ_MAX_LEN:-524288}" -rss_limit_mb=2048 -timeout=20 \
  -artifact_prefix=build-fuzz/findings/ "$@" build-fuzz/corpus build-fuzz/seeds
