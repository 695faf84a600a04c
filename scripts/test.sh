#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build, starts a Firebird 3 server of this
# run's own (scripts/fbserver.sh: own root, security database, lock folder and loopback port) for the
# TCP tests, runs every test, and stops the server however the run ends. Then cross-builds the
# Windows program and runs its tests under Wine against the same server (scripts/build-windows.sh,
# scripts/test-windows.sh; TABELAS_SKIP_WINDOWS=1 leaves them out). Last, the TCP tests again
# against a Firebird 4 server of the run's own, in a chroot (it needs root; TABELAS_SKIP_FB4=1
# leaves it out). A server the machine runs itself is never used; the caller's ISC_PASSWORD
# reaches nothing but this run's servers' tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh --tests

build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTABELAS_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

. scripts/fbserver.sh
fb4_tmp=$top/$build/fbserver4-tmp
trap 'fbserver_stop; rm -rf "$fb4_tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
started=$(date +%s%N)
fbserver_start "$top/$build/fbserver" 3
echo "Servidor Firebird 3 dos testes em $FBSERVER_HOST (arrancou em $((($(date +%s%N) - started) / 1000000)) ms)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# use_tls=0: LeakSanitizer's thread tracer, reading the thread-local storage of the Firebird
# client's threads, crashes (signal 11) at exit in some builds, always the same tests for one
# binary layout, after they have passed. What lives only there is suppressed in lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp:print_suppressions=0:use_tls=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# What talks to the server gets its host and password; the embedded engines of the tests share its
# lock folder, so that a file open through both is locked as one (fbserver_with). The tests
# labelled tcp-only repeat TCP cases the full run has: they are for the Firebird 4 run.
fbserver_with ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 -LE tcp-only

if [ "${TABELAS_SKIP_WINDOWS:-}" != 1 ]; then
  scripts/build-windows.sh
  fbserver_with scripts/test-windows.sh build-windows
fi
fbserver_stop

# The TCP cases against Firebird 4: each makes its database through that server. The server sees
# the tests' temporary folder at its own path (bind-mounted); the names of cases that need one
# file open through the embedded engine and the server at once say Firebird3, and stay out.
if [ "${TABELAS_SKIP_FB4:-}" = 1 ]; then
  echo "Firebird 4: deixado de fora (TABELAS_SKIP_FB4=1)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "Firebird 4: deixado de fora (o chroot e as suas montagens precisam de root)"
else
  rm -rf "$fb4_tmp"
  mkdir -p "$fb4_tmp"
  fbserver4_chroot >/dev/null  # made once, cached: its time is not the server's start
  started=$(date +%s%N)
  FBSERVER_BIND=$fb4_tmp fbserver_start "$top/$build/fbserver4" 4
  echo "Servidor Firebird 4 dos testes em $FBSERVER_HOST (arrancou em $((($(date +%s%N) - started) / 1000000)) ms)"
  TMPDIR=$fb4_tmp fbserver_with ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 \
    -R Tcp -E Firebird3
  fbserver_stop
fi
