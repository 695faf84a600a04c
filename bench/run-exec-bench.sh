#!/usr/bin/env bash
# Builds sql-run and exec_bench optimised, makes sure a Firebird server listens on 127.0.0.1 for
# the TCP rounds (started here through scripts/fbserver.sh unless one already listens, and then
# stopped again), and runs the execution benchmark. Arguments go to exec_bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sql-run exec_bench >/dev/null

# SYSDBA's password of this machine's server, for the TCP rounds; never printed.
pwfile=/etc/firebird/3.0/SYSDBA.password
if [ -z "${ISC_PASSWORD:-}" ] && [ -r "$pwfile" ]; then
  ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' "$pwfile" | tr -d '"')
  export ISC_PASSWORD
fi
export ISC_USER=SYSDBA

listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }
started=""
case " $* " in
  *" --embedded-only "*) ;;
  *)
    if ! listening; then
      scripts/fbserver.sh start
      started=$(cat build-test/fbserver.pid 2>/dev/null || true)
    fi
    ;;
esac
# Stops only the server started here, by its pid.
stop_ours() {
  if [ -n "$started" ] && [ "$(cat /proc/"$started"/comm 2>/dev/null)" = firebird ]; then
    kill "$started" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$started" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap stop_ours EXIT

"$build"/bench/exec_bench "$@" 2>&1 | tee "$build/exec-bench.log"
