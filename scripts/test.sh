#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build, starts a Firebird 3 server of this
# run's own (scripts/fbserver.sh: own root, security database, lock folder and loopback port) for the
# TCP tests, runs every test, and stops the server however the run ends. Then the TCP tests again
# against a Firebird 4 server of the run's own, in a chroot (it needs root; TABELAS_SKIP_FB4=1
# leaves it out). Last, cross-builds the Windows program and runs its tests under Wine against a
# Firebird 3 server of the run's own again (scripts/build-windows.sh, scripts/test-windows.sh;
# TABELAS_SKIP_WINDOWS=1 leaves them out). A server the machine runs itself is never used; the
# caller's ISC_PASSWORD reaches nothing but this run's servers' tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# The checkout's path, which may hold letters beyond ASCII, reaches Wine and the Firebird client
# (which converts a program's path from the environment's character set) as the UTF-8 it is.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8

scripts/install-deps.sh --tests

build=build-test
mkdir -p "$build"
. scripts/fbserver.sh
fb4_tmp=$top/$build/fbserver4-tmp

# What waits on the network or on one core starts now, in the background, each bounded, its output
# in build-test/: the Firebird 4 chroot (mostly a download) at a lower priority, and the static Qt
# and GoogleTest for Windows (scripts/build-windows.sh --cache: made once into their cache) at the
# idle priority, so that it gets only what the build and the tests here leave of the cores (the
# time the tests spend waiting on a server, a window or a child); once they have ended it goes on
# at the normal priority. The steps that need them wait for them; an ending run stops them.
background_pids=()
background_stop() {
  local pid
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # timeout(1) passes the signal on to its command and kills it 10 s later.
  for pid in "${background_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  background_pids=()
}
trap 'background_stop; fbserver_stop; rm -rf "$fb4_tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fb4_bound=$((fbserver4_chroot_bound + 60))
if [ "${TABELAS_SKIP_FB4:-}" != 1 ] && [ "$(id -u)" -eq 0 ]; then
  timeout -k 10 "$fb4_bound" nice -n 10 bash -c '. scripts/fbserver.sh && fbserver4_chroot' \
    </dev/null >"$build/fbserver4-chroot.log" 2>&1 &
  fb4_pid=$!
  background_pids+=("$fb4_pid")
fi
windows_bound=3600  # Qt's build on 2 cores of a loaded machine
if [ "${TABELAS_SKIP_WINDOWS:-}" != 1 ]; then
  scripts/build-windows.sh --install  # here: sudo may ask for a password
  timeout -k 10 "$windows_bound" chrt --idle 0 scripts/build-windows.sh --cache \
    </dev/null >"$build/windows-cache.log" 2>&1 &
  windows_pid=$!
  background_pids+=("$windows_pid")
fi
# A background step given the normal priority back (timeout(1) leads a process group of its own):
# at the idle one, other work on the machine would take the cores from it.
background_go_on() {
  local pid
  for pid in $(pgrep -g "$1"); do chrt --other -p 0 "$pid" 2>/dev/null || true; done
}
# Waits for a background step (its pid, its bound, what it makes, its log): fails naming it.
background_wait() {
  local status=0 pid left=()
  wait "$1" || status=$?
  for pid in "${background_pids[@]}"; do [ "$pid" = "$1" ] || left+=("$pid"); done
  background_pids=("${left[@]}")
  [ "$status" = 0 ] && return 0
  tail -n 30 "$4" >&2
  if [ "$status" = 124 ]; then echo "test.sh: waited $2 s for $3" >&2; else echo "test.sh: $3 failed ($4)" >&2; fi
  return 1
}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTABELAS_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

started=$(date +%s%N)
fbserver_start "$top/$build/fbserver" 3
echo "Servidor Firebird 3 dos testes em $FBSERVER_HOST (arrancou em $((($(date +%s%N) - started) / 1000000)) ms)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# use_tls=0: LeakSanitizer's thread tracer, reading the thread-local storage of the Firebird
# client's threads, crashes (signal 11) at exit in some builds, always the same tests for one
# binary layout, after they have passed. What lives only there is suppressed in lsan.supp. The
# sanitizers split their options at spaces, colons and commas: the file's path goes in quotes (of
# the kind it does not hold).
lsan_supp=$top/tests/lsan.supp
case $lsan_supp in *'"'*) lsan_quote="'" ;; *) lsan_quote='"' ;; esac
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$lsan_quote$lsan_supp$lsan_quote:print_suppressions=0:use_tls=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# What talks to the server gets its host and password; the embedded engines of the tests share its
# lock folder, so that a file open through both is locked as one (fbserver_with). The tests
# labelled tcp-only repeat TCP cases the full run has: they are for the Firebird 4 run.
fbserver_with ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 -LE tcp-only

fbserver_stop

# The TCP cases against Firebird 4: each makes its database through that server. The server sees the tests' temporary
# folder at its own path (bind-mounted); the names of cases that need one file open through the
# embedded engine and the server at once say Firebird3, and stay out.
if [ "${TABELAS_SKIP_FB4:-}" = 1 ]; then
  echo "Firebird 4: deixado de fora (TABELAS_SKIP_FB4=1)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "Firebird 4: deixado de fora (o chroot e as suas montagens precisam de root)"
else
  rm -rf "$fb4_tmp"
  mkdir -p "$fb4_tmp"
  background_wait "$fb4_pid" "$fb4_bound" "the Firebird 4 chroot" "$build/fbserver4-chroot.log"
  fbserver4_chroot >/dev/null  # made once, cached: its time is not the server's start
  started=$(date +%s%N)
  FBSERVER_BIND=$fb4_tmp fbserver_start "$top/$build/fbserver4" 4
  echo "Servidor Firebird 4 dos testes em $FBSERVER_HOST (arrancou em $((($(date +%s%N) - started) / 1000000)) ms)"
  TMPDIR=$fb4_tmp fbserver_with ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 \
    -R Tcp -E Firebird3
  fbserver_stop
fi

if [ "${TABELAS_SKIP_WINDOWS:-}" != 1 ]; then
  background_go_on "$windows_pid"
  background_wait "$windows_pid" "$windows_bound" "the static Qt and GoogleTest for Windows" "$build/windows-cache.log"
  scripts/build-windows.sh
  started=$(date +%s%N)
  fbserver_start "$top/$build/fbserver" 3
  echo "Servidor Firebird 3 dos testes do Windows em $FBSERVER_HOST (arrancou em $((($(date +%s%N) - started) / 1000000)) ms)"
  fbserver_with scripts/test-windows.sh build-windows
  fbserver_stop
fi
