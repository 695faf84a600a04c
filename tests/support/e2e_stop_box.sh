#!/usr/bin/env bash
# SIGTERM while a question box of the load is open, on the program itself as an operator runs it:
# a virtual screen (Xvfb), a demo made as scripts/run-demo.sh makes it (the embedded engine, its
# own lock folder, a Wine-style prefix), "&Aplicar" clicked. Once for the question before the
# year's rows are deleted, once for the one after the run (the file changed another year). Each
# time the program must end within the bound with 143, nothing changed in the tax table, and the
# database open at once to isql-fb after it (no lock left behind).
#   tests/support/e2e_stop_box.sh PROGRAM FOLDER
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=$(cd "$(dirname "${1:?PROGRAM}")" && pwd)/$(basename "$1")
work=${2:?FOLDER}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
wait_name=e2e_stop_box
wait_shots=$work/shots
. "$top/scripts/xscreen.sh"
unset QT_QPA_PLATFORM
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

pid=
trap '[ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true; xscreen_stop' EXIT
xscreen_start "$work/screen"
year=$(date +%Y)
title="Actualizar Tabelas de IRS"

# Rows, and the sum of their ids, of every year: a year deleted and loaded again has new ids.
table_state() {
  printf 'SELECT AA_CIVIL_IRS, COUNT(*), SUM(ID_IRS_IRS) FROM TABELAS_IRS GROUP BY 1;\n' |
    FIREBIRD_LOCK=$1/firebird-lock bounded "isql-fb on $1's database" 30 \
      isql-fb -q -b -user SYSDBA "$1/wine/drive_c/Dados/DEMO.FDB"
}

stop_at() {
  local name=$1 demo=$work/$1 main box before after started elapsed status=0
  "$top/scripts/demo-prepare.sh" "$demo" >"$work/$name.prepare" 2>&1 ||
    { cat "$work/$name.prepare" >&2; bad "$name: the demo could not be made"; return; }
  if [ "$name" = other-years ]; then
    printf "%s\n" "INSERT INTO V_IRS (AA_CIVIL_IRS, CD_REGIAO_IRS, NR_TABELA_IRS, DS_TABELA_IRS, CD_CATEGORIA_IRS, \
NR_ESCALAO_IRS, VL_LIMITE_IRS, TX_MARGINAL_IRS, VL_PARCELA_IRS, VL_DEPENDENTE_IRS) \
VALUES ($((year - 1)), 'C', 1, 'Outro ano', 'A', 1, NULL, 0.1000, 0, 0);" >>"$demo/IRS$year.sql"
  fi
  before=$(table_state "$demo") || { bad "$name: the table before the load"; return; }
  (cd "$demo" && WINEPREFIX=$demo/wine FIREBIRD_LOCK=$demo/firebird-lock exec "$program") >"$work/$name.out" 2>&1 &
  pid=$!
  step=$name
  main=$(wait_window "$title" 60 "$pid") || { cat "$work/$name.out" >&2; bad "$name: no window"; return; }
  wait_log "$main" "^Teste de ligação á Base de Dados concluido com sucesso$" 60 >/dev/null ||
    { bad "$name: no connection test"; return; }
  click "$main" 50 185  # "&Aplicar"
  # The questions are the boxes titled "Aviso"; the outcome's box has the program's name.
  box=$(wait_window Aviso 60 "$pid") || { bad "$name: no question box"; return; }
  if [ "$name" = other-years ]; then
    keys "$box" Return  # "&Sim", the default button
    wait_closed "$box" 20 || { bad "$name: the replace question stayed"; return; }
    box=$(wait_window Aviso 180 "$pid") || { bad "$name: no question after the run"; return; }
  fi
  screen_png "$work/$name.png" || true
  # The program waits for the operator: the signal interrupts that wait.
  sleep 0.5
  started=$(wait_now)
  kill -TERM "$pid"
  if ! wait_for --every 0.02 "$name: the program to end after SIGTERM" 20 wait_ended "$pid"; then
    bad "$name: still running 20 s after SIGTERM (state $(awk '{ print $3 }' /proc/"$pid"/stat 2>/dev/null))"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    return
  fi
  elapsed=$((($(wait_now) - started) / 1000))
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 143 ] || { cat "$work/$name.out" >&2; bad "$name: exit status $status, not 143"; }
  after=$(table_state "$demo") || { bad "$name: the database did not open after the program ended"; return; }
  [ "$after" = "$before" ] || { printf 'before:\n%s\nafter:\n%s\n' "$before" "$after" >&2; bad "$name: the table changed"; }
  echo "$name: ended $elapsed ms after SIGTERM, status $status"
}

for name in replace other-years; do
  stop_at "$name"
  # A case that failed half-way leaves its program: it goes before the next.
  if [ -n "$pid" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
done
xscreen_stop
[ "$failures" -eq 0 ] || exit 1
echo "e2e_stop_box: SIGTERM with a question box open ended the program, the table as it was"
