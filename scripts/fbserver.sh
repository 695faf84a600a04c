#!/usr/bin/env bash
# Starts (start) or stops (stop) a Firebird SuperServer on 127.0.0.1:3050 for the tests.
# The pid of a server this script started is kept in build-test/fbserver.pid; stop kills that
# pid only. A server that already listens (someone else's) is reused and never stopped here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pidfile=$top/build-test/fbserver.pid
server=/usr/sbin/firebird

listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

# True while $1 is a live process running $server (not a zombie, not a reused pid).
ours() {
  [[ "$1" =~ ^[1-9][0-9]*$ ]] || return 1
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$server")" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

case "${1:-}" in
  start)
    mkdir -p "$(dirname "$pidfile")"
    if listening; then
      echo "Já existe um servidor Firebird a escutar em 127.0.0.1:3050; é esse que os testes usam."
      exit 0
    fi
    # A pid file left by a server that is gone.
    rm -f "$pidfile"
    grep -Eq '^\s*RemoteBindAddress\s*=\s*(localhost|127\.0\.0\.1)\s*$' /etc/firebird/3.0/firebird.conf ||
      { echo "firebird.conf não limita o servidor a 127.0.0.1 (RemoteBindAddress)"; exit 1; }
    "$server" </dev/null >"$top/build-test/fbserver.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 1 100); do listening && exit 0; sleep 0.1; done
    echo "O servidor Firebird não arrancou; veja build-test/fbserver.log"
    exit 1
    ;;
  stop)
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    # Only while the pid is still the server started here: once it has exited, the
    # number may belong to any other process.
    if ours "$pid"; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do ours "$pid" || break; sleep 0.1; done
      if ours "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$pidfile"
    ;;
  *) echo "uso: $0 start|stop"; exit 2 ;;
esac
