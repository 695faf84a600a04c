# Sourced by the scripts: waits that end. Each has its bound and, past it, fails with
# "NAME: waited N s for DESCRIPTION" on standard error (NAME: $wait_name, else the script's name),
# and a screenshot of the virtual screen when there is one ($DISPLAY set and $wait_shots naming a
# folder for the pictures): Xvfb's own copy of the screen when scripts/xscreen.sh started it, else
# xwd -root (which shows the program's message boxes as black rectangles, painted or not).
#
#   wait_for [-q] [--every SECONDS] [--while PID] DESCRIPTION SECONDS COMMAND [ARG...]
#     runs COMMAND in this shell until it succeeds, every 0.1 s (--every) and up to SECONDS;
#     --while: fails at once when the process PID has ended; -q: no message (a caller that tries
#     again reports the wait). Returns 0 once COMMAND succeeded, 1 past the bound.
#   bounded [--quiet] DESCRIPTION SECONDS COMMAND [ARG...]
#     runs the program COMMAND, ended past SECONDS (SIGTERM, SIGKILL 5 s later); its status, or
#     124 with the message when it had to be ended. --quiet: the program's standard error
#     dropped (the message is not: redirect bounded's own standard error and it goes too).
#   wait_gone DESCRIPTION SECONDS PID
#     waits for the end of PID; past the bound SIGTERM, then SIGKILL, then the message.

wait_now() { local t=${EPOCHREALTIME/[,.]/}; echo "${t:-$(date +%s%6N)}"; }

# The virtual screen as a PNG file: Xvfb's own copy of it when scripts/xscreen.sh started it, else
# xwd -root. Fails, leaving no file, when there is no picture.
screen_png() {
  if [ -s "${xscreen_dir:-}/Xvfb_screen0" ]; then
    xwdtopnm "$xscreen_dir/Xvfb_screen0" 2>/dev/null | pnmtopng >"$1" 2>/dev/null
  else
    timeout -k 2 10 xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$1" 2>/dev/null
  fi && [ -s "$1" ] || { rm -f "$1"; return 1; }
}

wait_fail() {
  local what=$1 seconds=$2 name=${wait_name:-$(basename "$0" .sh)} shot= n
  if [ -n "${DISPLAY:-}" ] && [ -n "${wait_shots:-}" ] && command -v xwd >/dev/null; then
    mkdir -p "$wait_shots"
    for n in $(seq 1 100); do [ -e "$wait_shots/waited-$n.png" ] || break; done
    shot=$wait_shots/waited-$n.png
    screen_png "$shot" || shot=
  fi
  echo "$name: waited $seconds s for $what${shot:+ (the screen: $shot)}" >&2
}

wait_for() {
  local quiet= every=0.1 alive=
  while :; do
    case ${1:-} in
      -q) quiet=1; shift ;;
      --every) every=$2; shift 2 ;;
      --while) alive=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local what=$1 seconds=$2 deadline
  shift 2
  deadline=$(($(wait_now) + seconds * 1000000))
  while :; do
    "$@" && return 0
    if [ -n "$alive" ] && wait_ended "$alive"; then
      [ -n "$quiet" ] || echo "${wait_name:-$(basename "$0" .sh)}: process $alive ended while waiting for $what" >&2
      return 1
    fi
    [ "$(wait_now)" -lt "$deadline" ] || break
    sleep "$every"
  done
  [ -n "$quiet" ] || wait_fail "$what" "$seconds"
  return 1
}

bounded() {
  local quiet=
  [ "$1" != --quiet ] || { quiet=1; shift; }
  local what=$1 seconds=$2 status=0
  shift 2
  if [ -n "$quiet" ]; then
    timeout -k 5 "$seconds" "$@" 2>/dev/null || status=$?
  else
    timeout -k 5 "$seconds" "$@" || status=$?
  fi
  # 124: ended by SIGTERM; 137: by the SIGKILL after it.
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    wait_fail "$what" "$seconds"
    return 124
  fi
  return "$status"
}

wait_gone() {
  local what=$1 seconds=$2 pid=$3 status=0
  if ! wait_for -q "$what" "$seconds" wait_ended "$pid"; then
    kill "$pid" 2>/dev/null || true
    wait_for -q "$what" 5 wait_ended "$pid" || kill -9 "$pid" 2>/dev/null || true
    wait_fail "$what" "$seconds"
    status=1
  fi
  # A child of this shell is reaped (it has ended, or was just killed).
  wait "$pid" 2>/dev/null || true
  return "$status"
}

# True once PID is no longer running: gone, or ended and not yet reaped (a zombie).
wait_ended() {
  local state
  state=$(sed -n 's/^.*) \(.\) .*$/\1/p' "/proc/$1/stat" 2>/dev/null) || true
  [ -z "$state" ] || [ "$state" = Z ]
}
