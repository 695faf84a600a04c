#!/usr/bin/env bash
# Builds sql-run and exec_bench optimised, starts a Firebird server of its own for the TCP rounds
# (scripts/fbserver.sh; stopped again however the run ends), and runs the execution benchmark.
# Arguments go to exec_bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sql-run exec_bench >/dev/null

# The TCP rounds run against a server of this run's own (scripts/fbserver.sh), never the machine's.
. scripts/wait.sh
bench_timeout=${BENCH_TIMEOUT:-3600}  # seconds for the whole benchmark
case " $* " in
  *" --embedded-only "*)
    bounded "exec_bench" "$bench_timeout" "$build"/bench/exec_bench "$@" 2>&1 | tee "$build/exec-bench.log"
    exit
    ;;
esac
. scripts/fbserver.sh
trap fbserver_stop EXIT
fbserver_start "$top/$build/fbserver"
TABELAS_TCP_HOST=$FBSERVER_HOST ISC_USER=SYSDBA ISC_PASSWORD=$FBSERVER_PASSWORD FIREBIRD=$FBSERVER_ROOT \
  FIREBIRD_LOCK=$FBSERVER_LOCK bounded "exec_bench" "$bench_timeout" "$build"/bench/exec_bench --host "$FBSERVER_HOST" "$@" 2>&1 | tee "$build/exec-bench.log"
