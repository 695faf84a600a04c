#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build, starts a Firebird server of this run's
# own (scripts/fbserver.sh: own root, security database, lock folder and loopback port) for the TCP
# tests, runs every test, and stops the server however the run ends. Then cross-builds the Windows
# program and runs its tests under Wine against the same server (scripts/build-windows.sh,
# scripts/test-windows.sh; TABELAS_SKIP_WINDOWS=1 leaves them out). A server the machine runs
# itself is never used; the caller's ISC_PASSWORD reaches nothing but this run's server's tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh --tests

build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTABELAS_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

. scripts/fbserver.sh
trap fbserver_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
started=$(date +%s%N)
fbserver_start "$top/$build/fbserver"
echo "Servidor Firebird dos testes em $FBSERVER_HOST (arrancou em $((($(date +%s%N) - started) / 1000000)) ms)"

# What talks to the server gets its host and password; the embedded engines of the tests share its
# lock folder, so that a file open through both is locked as one.
with_server() {
  TABELAS_TCP_HOST=$FBSERVER_HOST ISC_USER=SYSDBA ISC_PASSWORD=$FBSERVER_PASSWORD \
    FIREBIRD=$FBSERVER_ROOT FIREBIRD_LOCK=$FBSERVER_LOCK "$@"
}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# use_tls=0: LeakSanitizer's thread tracer, reading the thread-local storage of the Firebird
# client's threads, crashes (signal 11) at exit in some builds, always the same tests for one
# binary layout, after they have passed. What lives only there is suppressed in lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp:print_suppressions=0:use_tls=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
with_server ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

if [ "${TABELAS_SKIP_WINDOWS:-}" != 1 ]; then
  scripts/build-windows.sh
  with_server scripts/test-windows.sh build-windows
fi
