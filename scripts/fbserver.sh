#!/usr/bin/env bash
# A Firebird server of the caller's own for the tests and benchmarks: its own configuration root
# (firebird.conf, databases.conf, a fresh security database whose SYSDBA password is made here and
# never written to a file), its own lock folder, a free loopback port (never 3050), bound to
# 127.0.0.1 only. The machine's own server, if any, is never started, stopped or logged into.
#
# Sourced:   . scripts/fbserver.sh; fbserver_start ROOT; ...; fbserver_stop
#   fbserver_start sets FBSERVER_HOST ("127.0.0.1/PORT", as a client names it), FBSERVER_PASSWORD,
#   FBSERVER_ROOT and FBSERVER_LOCK; fbserver_stop stops it by its pid and removes ROOT. Pass
#   FBSERVER_PASSWORD only to what talks to this server (ISC_PASSWORD=... command).
# Run:       scripts/fbserver.sh run ROOT COMMAND [ARG...]
#   starts the server, runs COMMAND with TABELAS_TCP_HOST, ISC_PASSWORD, ISC_USER, FIREBIRD and
#   FIREBIRD_LOCK set for it, stops the server however COMMAND ends, and exits with its status.

fbserver_install=/usr/lib/x86_64-linux-gnu/firebird/3.0
fbserver_program=/usr/sbin/firebird

# True while $1 is a live process running the server program (not a zombie, not a reused pid).
fbserver_alive() {
  [[ "${1:-}" =~ ^[1-9][0-9]*$ ]] || return 1
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$fbserver_program")" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

fbserver_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

fbserver_start() {
  local root=$1 port pid tries password
  [ -x "$fbserver_program" ] || { echo "fbserver: $fbserver_program não está instalado" >&2; return 1; }
  rm -rf "$root"
  mkdir -p "$root/lock" "$root/db"
  root=$(cd "$root" && pwd)
  chmod 0700 "$root"
  local name
  for name in plugins UDF firebird.msg plugins.conf; do ln -s "$fbserver_install/$name" "$root/$name"; done
  # The engine does not load the character-set module through a symbolic link: a copy.
  mkdir "$root/intl"
  cp "$fbserver_install/intl/libfbintl.so" "$fbserver_install/intl/fbintl.conf" "$root/intl/"
  : >"$root/databases.conf"
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)

  # The security database, made by the embedded engine under this root; the password reaches
  # isql on its standard input (printf is a builtin: never on a command line).
  printf 'SecurityDatabase = %s/security3.fdb\nUdfAccess = None\n' "$root" >"$root/firebird.conf"
  printf "CREATE DATABASE '%s/security3.fdb';\nCREATE USER SYSDBA PASSWORD '%s';\nCOMMIT;\nEXIT;\n" "$root" "$password" |
    env -u ISC_PASSWORD -u ISC_USER FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" \
      isql-fb -q -b -user SYSDBA >"$root/security.log" 2>&1 ||
    { echo "fbserver: a base de dados de segurança não foi criada:" >&2; cat "$root/security.log" >&2; return 1; }

  # A free port: one nobody listens on, taken again if the server could not bind it.
  for tries in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    fbserver_listening "$port" && continue
    printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s/security3.fdb\nUdfAccess = None\nServerMode = Super\n' \
      "$port" "$root" >"$root/firebird.conf"
    env -u ISC_PASSWORD -u ISC_USER FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" \
      "$fbserver_program" </dev/null >"$root/server.log" 2>&1 &
    pid=$!
    local i
    for i in $(seq 1 150); do
      if ! fbserver_alive "$pid"; then break; fi
      if fbserver_listening "$port"; then
        FBSERVER_ROOT=$root FBSERVER_PID=$pid FBSERVER_LOCK=$root/lock
        FBSERVER_HOST=127.0.0.1/$port FBSERVER_PASSWORD=$password
        return 0
      fi
      sleep 0.05
    done
    fbserver_kill "$pid"
  done
  echo "fbserver: o servidor Firebird não arrancou:" >&2
  cat "$root/server.log" >&2
  return 1
}

# Stops the pid if it is still the server: SIGTERM, then SIGKILL after 5 s.
fbserver_kill() {
  local pid=$1 i
  fbserver_alive "$pid" || return 0
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do fbserver_alive "$pid" || return 0; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

fbserver_stop() {
  if [ -n "${FBSERVER_PID:-}" ]; then
    fbserver_kill "$FBSERVER_PID"
    wait "$FBSERVER_PID" 2>/dev/null || true
  fi
  if [ -n "${FBSERVER_ROOT:-}" ]; then rm -rf "$FBSERVER_ROOT"; fi
  unset FBSERVER_PID FBSERVER_ROOT FBSERVER_HOST FBSERVER_PASSWORD FBSERVER_LOCK
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ "${1:-}" != run ] || [ $# -lt 3 ]; then
    echo "uso: $0 run PASTA COMANDO [ARGUMENTO...]" >&2
    exit 2
  fi
  root=$2
  shift 2
  trap fbserver_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  fbserver_start "$root"
  status=0
  TABELAS_TCP_HOST=$FBSERVER_HOST ISC_USER=SYSDBA ISC_PASSWORD=$FBSERVER_PASSWORD \
    FIREBIRD=$FBSERVER_ROOT FIREBIRD_LOCK=$FBSERVER_LOCK "$@" || status=$?
  exit "$status"
fi
