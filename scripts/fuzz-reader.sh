#!/usr/bin/env bash
# Builds the statement reader's libFuzzer target with clang 14 (address and undefined-
# behaviour sanitizers) and runs it for a bounded time from the seed corpus.
#   scripts/fuzz-reader.sh [SECONDS] [more libFuzzer options]     (default 60 seconds)
# The binary and the inputs found go to build-fuzz/ (FUZZ_DIR overrides it); the seed
# corpus in tests/fuzz/corpus is only read. A failing input is left as build-fuzz/crash-*.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
out=${FUZZ_DIR:-$top/build-fuzz}
mkdir -p "$out/corpus"

cxx=${CXX_FUZZ:-clang++-14}
"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -I"$top" \
  "$top/tests/fuzz/reader_fuzz.cpp" "$top/tests/fuzz/reader_reference.cpp" \
  "$top/script/IB_Parse.cpp" -o "$out/reader_fuzz"

cd "$out"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec ./reader_fuzz corpus "$top/tests/fuzz/corpus" -dict="$top/tests/fuzz/reader.dict" \
  -max_len=4096 -timeout=20 -rss_limit_mb=2048 -max_total_time="$seconds" \
  -print_final_stats=1 "$@"
