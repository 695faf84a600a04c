#!/usr/bin/env bash
# A Firebird server of the caller's own for the tests and benchmarks: its own configuration root
# (firebird.conf, databases.conf, a fresh security database whose SYSDBA password is made here and
# never written to a file), its own lock folder, a free loopback port (never 3050), bound to
# 127.0.0.1 only. The machine's own server, if any, is never started, stopped or logged into.
#
# Version 3 is the machine's Firebird 3.0 (/usr/sbin/firebird). Version 4 is Firebird 4.0 from
# Debian's next release, in a chroot made once by mmdebstrap and cached outside the checkout
# (TABELAS_FB4_CACHE, by default ~/.cache/tabelas-irs-fb4); it needs root. Its server runs under
# chroot in a mount namespace of its own: the cached chroot under a writable overlay in ROOT, ROOT's
# configuration and the folders of FBSERVER_BIND (one a line) bind-mounted at the same paths.
# Those mounts exist in that namespace only, so they end with the server however it ends.
#
# Sourced:   . scripts/fbserver.sh; fbserver_start ROOT [VERSION]; ...; fbserver_stop
#   fbserver_start sets FBSERVER_HOST ("127.0.0.1/PORT", as a client names it), FBSERVER_PASSWORD,
#   FBSERVER_VERSION, FBSERVER_ROOT and FBSERVER_LOCK; fbserver_stop stops it by its pid and removes
#   ROOT. fbserver_with COMMAND runs COMMAND with what talks to the server needs (below). Pass
#   FBSERVER_PASSWORD only to what talks to this server.
# Run:       scripts/fbserver.sh run [--version 4] ROOT COMMAND [ARG...]
#   starts the server, runs COMMAND with TABELAS_TCP_HOST, ISC_PASSWORD and ISC_USER set for it
#   (and, for version 3, FIREBIRD and FIREBIRD_LOCK, so that the embedded engine and the server
#   lock a file as one), stops the server however COMMAND ends, and exits with its status.

fbserver_install=/usr/lib/x86_64-linux-gnu/firebird/3.0
fbserver_program=/usr/sbin/firebird
fbserver4_suite=trixie
fbserver4_packages=firebird4.0-server,firebird4.0-utils

# Bounds, in seconds: the security database, the server listening, the chroot made.
fbserver_security_bound=${FBSERVER_SECURITY_BOUND:-60}
fbserver_listen_bound=${FBSERVER_LISTEN_BOUND:-20}
fbserver4_chroot_bound=${FBSERVER4_CHROOT_BOUND:-900}

fbserver_say() { echo "fbserver: $*" >&2; }

# The start time of process $1 (field 22 of its stat), which tells it from a later one on its pid.
fbserver_starttime() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# True while $1 is a live process that started at $2 (not a zombie, not a reused pid).
fbserver_alive() {
  [[ "${1:-}" =~ ^[1-9][0-9]*$ ]] || return 1
  [ "$(fbserver_starttime "$1")" = "${2:-}" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

fbserver_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port for the server: below the range the system hands out to connections, and held by no socket
# at all. Firebird waits and binds again while its port is in use (by a listener or by one end of a
# connection, which the tests open by the thousand): it would not listen within the bound.
fbserver_free_port() {
  local low=32768 high port i
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  for i in $(seq 1 100); do
    if [ "$low" -gt 20000 ]; then port=$((10000 + RANDOM % (low - 10000))); else port=$((61000 + RANDOM % 4500)); fi
    if command -v ss >/dev/null; then
      [ -z "$(ss -Htan "( sport = :$port )" 2>/dev/null)" ] && break
    else
      fbserver_listening "$port" || break
    fi
  done
  echo "$port"
}

# The chroot with Firebird 4, made when missing (once: a run that finds another making it waits for
# that one). Prints its path.
fbserver4_chroot() {
  local cache=${TABELAS_FB4_CACHE:-$HOME/.cache/tabelas-irs-fb4}
  local dir=$cache/$fbserver4_suite-firebird4
  if [ ! -x "$dir/usr/sbin/firebird" ]; then
    command -v mmdebstrap >/dev/null || { fbserver_say "o mmdebstrap não está instalado (scripts/install-deps.sh --tests)"; return 1; }
    mkdir -p "$cache"
    (
      flock -w "$fbserver4_chroot_bound" 9 ||
        { fbserver_say "outra execução está a criar $dir há mais de $fbserver4_chroot_bound s"; exit 1; }
      [ -x "$dir/usr/sbin/firebird" ] && exit 0
      rm -rf "$dir.new"
      echo "A criar o chroot do Firebird 4 (uma vez, em $dir)" >&2
      if ! timeout "$fbserver4_chroot_bound" mmdebstrap --quiet --variant=apt --include="$fbserver4_packages" \
          --components=main "$fbserver4_suite" "$dir.new" >"$cache/mmdebstrap.log" 2>&1; then
        tail -n 20 "$cache/mmdebstrap.log" >&2
        rm -rf "$dir.new"
        fbserver_say "o chroot do Firebird 4 não foi criado em $fbserver4_chroot_bound s ($cache/mmdebstrap.log)"
        exit 1
      fi
      # The packages' own server configuration and its password file are not ours to use.
      rm -f "$dir.new/usr/lib/x86_64-linux-gnu/firebird/4.0/SYSDBA.password" "$dir.new/etc/firebird/4.0/SYSDBA.password"
      mv "$dir.new" "$dir"
    ) 9>"$cache/.lock" || return 1
  fi
  echo "$dir"
}

# The command line that runs a command of the chroot in a mount namespace of its own: the chroot
# under an overlay whose writable layer is in ROOT, /proc, ROOT/fb and the folders of FBSERVER_BIND
# at their own paths. Arguments: CHROOT ROOT; sets fbserver4_run. The process keeps its pid through
# to the command. The overlay's options name its folders relative to ROOT/ovl, the chroot bound
# there first: a comma or a colon in a path would split them.
fbserver4_run_in() {
  # shellcheck disable=SC2016
  fbserver4_run=(unshare --mount --propagation private bash -c '
    set -e
    chroot_dir=$1 root=$2 binds=$3
    shift 3
    merged=$root/ovl/merged
    mount --bind "$chroot_dir" "$root/ovl/lower"
    (cd "$root/ovl" && mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged)
    mount -t proc proc "$merged/proc"
    while IFS= read -r d; do
      [ -n "$d" ] || continue
      mkdir -p "$merged$d"
      mount --bind "$d" "$merged$d"
    done <<<"$root/fb
$binds"
    exec chroot "$merged" "$@"' fbserver4 "$1" "$2" "${FBSERVER_BIND:-}")
}

fbserver_start() {
  local root=$1 version=${2:-3} port pid started tries password
  local conf settings program fbroot chroot_dir= failure="não arrancou"
  case $version in
    3)
      [ -x "$fbserver_program" ] || { fbserver_say "$fbserver_program não está instalado"; return 1; } ;;
    4)
      [ "$(id -u)" -eq 0 ] || { fbserver_say "o Firebird 4 corre num chroot, que precisa de root"; return 1; }
      chroot_dir=$(fbserver4_chroot) || return 1 ;;
    *)
      fbserver_say "versão do Firebird desconhecida: $version (3 ou 4)"; return 1 ;;
  esac
  local d
  while IFS= read -r d; do
    [ -n "$d" ] || continue
    [ -d "$d" ] && [ "${d#/}" != "$d" ] || { fbserver_say "FBSERVER_BIND: $d não é uma pasta com caminho absoluto"; return 1; }
  done <<<"${FBSERVER_BIND:-}"
  rm -rf "$root"
  mkdir -p "$root"
  root=$(cd "$root" && pwd)
  chmod 0700 "$root"
  FBSERVER_ROOT=$root  # removed by fbserver_stop, also when the start fails
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)

  # fbroot: the server's FIREBIRD (with version 3 its configuration, messages, plugins and security
  # database; with version 4 the security database only) and conf its configuration folder, paths
  # the server sees. Firebird 4 reads its configuration from /etc/firebird/4.0 whatever FIREBIRD
  # says: the run's own files go into the overlay's writable layer there.
  local name security run=()
  if [ "$version" = 3 ]; then
    fbroot=$root conf=$root security=$root/security3.fdb program=$fbserver_program
    mkdir -p "$fbroot/lock"
    for name in plugins UDF firebird.msg plugins.conf; do ln -s "$fbserver_install/$name" "$fbroot/$name"; done
    # The engine does not load the character-set module through a symbolic link: a copy.
    mkdir "$fbroot/intl"
    cp "$fbserver_install/intl/libfbintl.so" "$fbserver_install/intl/fbintl.conf" "$fbroot/intl/"
  else
    fbroot=$root/fb conf=$root/ovl/upper/etc/firebird/4.0 security=$root/fb/security4.fdb program=/usr/sbin/firebird
    mkdir -p "$fbroot/lock" "$conf" "$root/ovl/lower" "$root/ovl/work" "$root/ovl/merged" "$root/client-lock"
    printf '127.0.0.1 localhost\n' >"$root/ovl/upper/etc/hosts"
    fbserver4_run_in "$chroot_dir" "$root"
    run=("${fbserver4_run[@]}")
  fi
  mkdir -p "$root/db"
  : >"$conf/databases.conf"

  # The security database, made by the version's embedded engine (its isql) under this root; the
  # password reaches isql on its standard input (printf is a builtin: never on a command line).
  printf 'SecurityDatabase = %s\nUdfAccess = None\n' "$security" >"$conf/firebird.conf"
  local status=0
  # (Firebird 4 puts SYSDBA in a new security database by itself, without a password that works.)
  printf "CREATE DATABASE '%s';\nCREATE OR ALTER USER SYSDBA PASSWORD '%s';\nCOMMIT;\nEXIT;\n" "$security" "$password" |
    env -u ISC_PASSWORD -u ISC_USER FIREBIRD="$fbroot" FIREBIRD_LOCK="$fbroot/lock" \
      timeout "$fbserver_security_bound" "${run[@]}" /usr/bin/isql-fb -q -b -user SYSDBA >"$root/security.log" 2>&1 ||
    status=$?
  if [ "$status" != 0 ]; then
    cat "$root/security.log" >&2
    if [ "$status" = 124 ]; then
      fbserver_say "o isql do Firebird $version não criou a base de dados de segurança em $fbserver_security_bound s"
    else
      fbserver_say "a base de dados de segurança do Firebird $version não foi criada"
    fi
    return 1
  fi

  # A free port, taken again if the server could not bind it. The server gets SIGKILL should the
  # shell that started it die without stopping it.
  for tries in 1 2 3 4 5 6 7 8; do
    port=$(fbserver_free_port)
    settings="RemoteServicePort = $port\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = $security\nUdfAccess = None\nServerMode = Super\n"
    # shellcheck disable=SC2059
    printf "$settings" >"$conf/firebird.conf"
    # Firebird 4's own configuration names its port in this file: ours too, should it be read.
    [ "$version" = 4 ] && printf 'RemoteServicePort = %s\n' "$port" >"$conf/service-port.conf"
    env -u ISC_PASSWORD -u ISC_USER FIREBIRD="$fbroot" FIREBIRD_LOCK="$fbroot/lock" \
      setpriv --pdeathsig KILL "${run[@]}" "$program" </dev/null >"$root/server.log" 2>&1 &
    pid=$!
    started=$(fbserver_starttime "$pid") || started=gone
    local deadline=$((SECONDS + fbserver_listen_bound))
    while [ "$SECONDS" -le "$deadline" ]; do
      if ! fbserver_alive "$pid" "$started"; then break; fi
      if fbserver_listening "$port"; then
        FBSERVER_ROOT=$root FBSERVER_PID=$pid FBSERVER_STARTED=$started FBSERVER_VERSION=$version
        FBSERVER_HOST=127.0.0.1/$port FBSERVER_PASSWORD=$password
        if [ "$version" = 3 ]; then FBSERVER_LOCK=$root/lock; else FBSERVER_LOCK=$root/client-lock; fi
        return 0
      fi
      sleep 0.05
    done
    # Alive but not listening within the bound (its port taken in between): stopped, and tried
    # again on another port.
    if fbserver_alive "$pid" "$started"; then
      fbserver_kill "$pid" "$started"
      failure="não ficou à escuta em 127.0.0.1:$port em $fbserver_listen_bound s"
      fbserver_say "o servidor Firebird $version $failure; de novo noutra porta"
    else
      failure="não arrancou"
    fi
  done
  cat "$root/server.log" >&2
  fbserver_say "o servidor Firebird $version $failure"
  return 1
}

# Stops the pid if it is still the server: SIGTERM, then SIGKILL after 5 s.
fbserver_kill() {
  local pid=$1 started=$2 i
  fbserver_alive "$pid" "$started" || return 0
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do fbserver_alive "$pid" "$started" || return 0; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

fbserver_stop() {
  if [ -n "${FBSERVER_PID:-}" ]; then
    fbserver_kill "$FBSERVER_PID" "$FBSERVER_STARTED"
    wait "$FBSERVER_PID" 2>/dev/null || true
  fi
  # The chroot's mounts were in the server's namespace only: nothing under ROOT is mounted here.
  if [ -n "${FBSERVER_ROOT:-}" ]; then rm -rf "$FBSERVER_ROOT"; fi
  unset FBSERVER_PID FBSERVER_STARTED FBSERVER_ROOT FBSERVER_HOST FBSERVER_PASSWORD FBSERVER_LOCK FBSERVER_VERSION
}

# Runs COMMAND with the server's host and password. With version 3 the embedded engine of the
# command shares the server's configuration and lock folder, so a file open through both is locked
# as one; with version 4 it keeps the machine's configuration and gets a lock folder of its own.
fbserver_with() {
  if [ "$FBSERVER_VERSION" = 3 ]; then
    TABELAS_TCP_HOST=$FBSERVER_HOST ISC_USER=SYSDBA ISC_PASSWORD=$FBSERVER_PASSWORD \
      FIREBIRD=$FBSERVER_ROOT FIREBIRD_LOCK=$FBSERVER_LOCK "$@"
  else
    env -u FIREBIRD TABELAS_TCP_HOST="$FBSERVER_HOST" ISC_USER=SYSDBA ISC_PASSWORD="$FBSERVER_PASSWORD" \
      FIREBIRD_LOCK="$FBSERVER_LOCK" "$@"
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  version=3
  if [ "${1:-}" = run ] && [ "${2:-}" = --version ]; then
    version=${3:-}
    set -- run "${@:4}"
  fi
  if [ "${1:-}" != run ] || [ $# -lt 3 ]; then
    echo "uso: $0 run [--version 3|4] PASTA COMANDO [ARGUMENTO...]" >&2
    exit 2
  fi
  root=$2
  shift 2
  trap fbserver_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  fbserver_start "$root" "$version"
  status=0
  fbserver_with "$@" || status=$?
  exit "$status"
fi
