#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build, starts a Firebird server on
# 127.0.0.1 for the TCP tests, runs every test, and stops the server again. Then cross-builds
# the Windows program and runs its tests under Wine (scripts/build-windows.sh,
# scripts/test-windows.sh; TABELAS_SKIP_WINDOWS=1 leaves them out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh --tests

build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTABELAS_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

# SYSDBA's password of this machine's server, for the TCP tests; never printed.
pwfile=/etc/firebird/3.0/SYSDBA.password
if [ -r "$pwfile" ]; then
  ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' "$pwfile" | tr -d '"')
  export ISC_PASSWORD
fi
export ISC_USER=SYSDBA

# Stops the server at the end only if this run started it.
listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }
if listening; then
  scripts/fbserver.sh start
else
  trap 'scripts/fbserver.sh stop' EXIT
  scripts/fbserver.sh start
fi
export TABELAS_TCP_HOST=127.0.0.1

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# use_tls=0: LeakSanitizer's thread tracer, reading the thread-local storage of the Firebird
# client's threads, crashes (signal 11) at exit in some builds, always the same tests for one
# binary layout, after they have passed. What lives only there is suppressed in lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp:print_suppressions=0:use_tls=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

if [ "${TABELAS_SKIP_WINDOWS:-}" != 1 ]; then
  scripts/build-windows.sh
  scripts/test-windows.sh build-windows
fi
