#!/usr/bin/env bash
# The end-to-end run's waits on a window that never answers: a stand-in titled as the program's
# window (xmessage: it takes no Ctrl+A, copies nothing) on a virtual screen. Reading its log and
# a box's text, through the end-to-end run's own steps (scripts/xscreen.sh), must end within the
# bound given, with "windows-e2e: waited N s for …" naming what was waited for and a screenshot of
# the screen. Each step runs under a bound of its own, so a step that hangs fails this test. First,
# the helpers' bounds on a program and on a child that ignore SIGTERM (SIGKILL 5 s later).
#   tests/support/e2e_unanswered.sh FOLDER
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?FOLDER}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
wait_name=e2e_unanswered
. "$top/scripts/xscreen.sh"
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A program and a child that ignore SIGTERM: both ended past their bounds, SIGKILL after it.
started=$(wait_now)
status=0
bounded "a program that never ends" 1 bash -c 'trap "" TERM; while :; do sleep 0.1; done' 2>"$work/bounded.err" || status=$?
elapsed=$((($(wait_now) - started) / 1000))
[ "$status" -eq 124 ] && [ "$elapsed" -lt 10000 ] && grep -qxF "e2e_unanswered: waited 1 s for a program that never ends" "$work/bounded.err" ||
  { cat "$work/bounded.err" >&2; bad "bounded: status $status after $elapsed ms"; }
bash -c 'trap "" TERM; while :; do sleep 0.1; done' &
child=$!
started=$(wait_now)
status=0
wait_gone "a child that never ends" 1 "$child" 2>"$work/gone.err" || status=$?
elapsed=$((($(wait_now) - started) / 1000))
[ "$status" -eq 1 ] && [ "$elapsed" -lt 10000 ] && wait_ended "$child" &&
  grep -qxF "e2e_unanswered: waited 1 s for a child that never ends" "$work/gone.err" ||
  { cat "$work/gone.err" >&2; kill -9 "$child" 2>/dev/null || true; bad "wait_gone: status $status after $elapsed ms"; }

standin=
trap '[ -z "$standin" ] || kill "$standin" 2>/dev/null || true; xscreen_stop' EXIT
xscreen_start "$work/screen"
# The screenshots are read from Xvfb's copy of the screen.
[ -s "$xscreen_dir/Xvfb_screen0" ] || bad "Xvfb keeps no copy of the screen in $xscreen_dir"
title="Actualizar Tabelas de IRS"
xmessage -title "$title" "A window that ignores the keys" >/dev/null 2>&1 &
standin=$!
step=stand-in
main=$(wait_window "$title" 30 "$standin")

# One step of the end-to-end run in a shell of its own (with the screen's folder, as the run's
# steps have it), its output taken by a command substitution as windows-e2e.sh takes it; the
# step's bound is $2, this test's own on it $2 + 20 s. Checks its failure, its time and its message.
step_times_out() {
  local name=$1 bound=$2 expected=$3 started elapsed status=0
  shift 3
  started=$(wait_now)
  xscreen_dir=$xscreen_dir timeout -k 5 $((bound + 20)) bash -c '
    set -euo pipefail
    wait_name=windows-e2e wait_shots=$1/shots-$2
    . "$3/scripts/xscreen.sh"
    step=stand-in
    shift 3
    status=0
    text=$("$@") || status=$?
    printf "%s\n" "$text"
    exit "$status"' _ "$work" "$name" "$top" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  elapsed=$((($(wait_now) - started) / 1000))
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    bad "$name: did not end within $((bound + 20)) s (its bound: $bound s)"
    return
  fi
  [ "$status" -ne 0 ] || bad "$name: succeeded on a window that never answers"
  [ "$elapsed" -lt $(((bound + 10) * 1000)) ] || bad "$name: ended after $elapsed ms (its bound: $bound s)"
  grep -qF "windows-e2e: waited $bound s for $expected (the screen: $work/shots-$name/waited-1.png)" "$work/$name.err" ||
    { cat "$work/$name.err" >&2; bad "$name: not the message naming \"$expected\" and the screenshot"; }
  [ "$(head -c 8 "$work/shots-$name/waited-1.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    bad "$name: no PNG screenshot"
  echo "$name: failed as it should after $elapsed ms (bound $bound s)"
}

step_times_out log 4 "stand-in: the log line \"^Teste de ligação á Base de Dados concluido com sucesso\$\"" \
  wait_log "$main" "^Teste de ligação á Base de Dados concluido com sucesso$" 4
step_times_out box 3 "stand-in: the text of box $main on the clipboard" box_text "$main" 3

# The screen ends with nothing of the steps left behind (an xclip holding the clipboard ends with it).
kill "$standin" 2>/dev/null || true
wait_gone "the stand-in to end" 10 "$standin" || bad "the stand-in did not end"
standin=
xscreen_stop
[ "$failures" -eq 0 ] || exit 1
echo "e2e_unanswered: every wait ended within its bound, naming what it waited for"
