#!/usr/bin/env bash
# The Windows program as an operator runs it, under Wine on a virtual screen (Xvfb), loading a
# year into databases of the test command's Firebird server (TABELAS_TCP_HOST, ISC_PASSWORD)
# through the tests' bridge (a Winelib fbclient.dll over the 32-bit Linux client):
#   1. a plain path: settings in Wine's registry (cpTCP_IP, the server, the path), the connection
#      test in the log, "&Aplicar", "&Sim" to replace the year's draft rows, the success box;
#   2. the same with a folder "Gestão" in the path;
#   3. a script failing at a known line on that database: the error box, the log naming the line,
#      the rows left as they were;
#   4. a year loaded through the local protocol (C:\Dados\EMPRESA.FDB, the 32-bit embedded engine).
# After each, every row of the tax table (both years, every column) is compared with the same load
# made from Linux by sql-run. The boxes' texts are read with Ctrl+C (Qt copies a box's text), the
# log through the clipboard too. A screenshot of the first load goes to BUILD_DIR/windows.png (and
# $TABELAS_WIN_SCREENSHOT). Called by scripts/test-windows.sh, which runs the prefix's wineserver.
# Linux's sql-run: $TABELAS_LINUX_SQL_RUN, else build-test's or build's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?BUILD_DIR}" && pwd)
: "${WINEPREFIX:?}" "${TABELAS_TCP_HOST:?the Firebird server of the test command}" "${ISC_PASSWORD:?}"
unset WINEQT_QPA_PLATFORM
export LC_ALL=C.UTF-8  # "Módulos" and "Gestão" reach reg.exe as Unicode

sql_run=${TABELAS_LINUX_SQL_RUN:-}
for candidate in "$top/build-test/tools/sql-run" "$top/build/tools/sql-run"; do
  [ -n "$sql_run" ] || { [ -x "$candidate" ] && sql_run=$candidate; } || true
done
[ -n "$sql_run" ] || { echo "windows-e2e: no Linux sql-run (build-test/tools/sql-run)" >&2; exit 1; }

title="Actualizar Tabelas de IRS"
box_title=tabelas-irs
year=$(date +%Y)
key='HKLM\Software\Nordel\Lumara\Módulos\V\BaseDados'
fail() { echo "windows-e2e: $*" >&2; exit 1; }

# --- The databases and the scripts --------------------------------------------------------------
work=$build/e2e
rm -rf "$work"
mkdir -p "$work/run" "$work/linux" "$work/Dados" "$work/Gestão"
isql() { isql-fb -q -b -user SYSDBA "$@"; }
# A database on the server with the demo's schema, a draft of the year (rows to replace) and of
# the year before (rows to keep).
make_database() {
  isql <<SQL >/dev/null
SET SQL DIALECT 3;
CREATE DATABASE '$TABELAS_TCP_HOST:$1' DEFAULT CHARACTER SET UTF8;
COMMIT;
SQL
  isql "$TABELAS_TCP_HOST:$1" -i "$top/tools/demo/schema.sql" >/dev/null
  { echo "SET TERM ^ ;"; echo "EXECUTE BLOCK AS BEGIN"
    LC_ALL=C awk -v year="$year" -v mode=seed -f "$top/tools/demo/irs-sample.awk"
    LC_ALL=C awk -v year=$((year - 1)) -v mode=seed -f "$top/tools/demo/irs-sample.awk"
    echo "END^"; echo "SET TERM ; ^"; echo "COMMIT;"; } | isql "$TABELAS_TCP_HOST:$1" >/dev/null
}
# Every row of the table, every column, in a fixed order.
rows() {
  printf 'SET LIST ON;\nSELECT * FROM V_IRS ORDER BY ID_IRS_IRS;\n' | isql "$TABELAS_TCP_HOST:$1"
}
mkdir -p "$work/local"
for db in linux Dados Gestão local; do make_database "$work/$db/EMPRESA.FDB"; done
LC_ALL=C awk -v year="$year" -f "$top/tools/demo/irs-sample.awk" >"$work/run/IRS$year.sql"
script_rows=$(grep -c '^INSERT' "$work/run/IRS$year.sql")
# The failing script: the good one with a statement on a missing column after its first 40 lines.
bad_line=41
{ head -n 40 "$work/run/IRS$year.sql"; echo "INSERT INTO V_IRS (NAO_EXISTE) VALUES (1);"
  tail -n +41 "$work/run/IRS$year.sql"; } >"$work/bad.sql"

# The same load from Linux: the year's draft deleted, the script run and committed.
printf 'DELETE FROM V_IRS WHERE AA_CIVIL_IRS = %s;\nCOMMIT;\n' "$year" | isql "$TABELAS_TCP_HOST:$work/linux/EMPRESA.FDB"
"$sql_run" "$TABELAS_TCP_HOST:$work/linux/EMPRESA.FDB" "$work/run/IRS$year.sql" >"$work/linux.log" 2>&1 ||
  { cat "$work/linux.log" >&2; fail "the Linux load failed"; }
rows "$work/linux/EMPRESA.FDB" >"$work/linux.rows"
year_rows() { awk -v y="$1" '$1 == "AA_CIVIL_IRS" && $2 == y { n++ } END { print n + 0 }' "$work/linux.rows"; }
[ "$(year_rows "$year")" -eq "$script_rows" ] && [ "$(year_rows $((year - 1)))" -gt 0 ] ||
  fail "the Linux load: $(year_rows "$year") rows of $year, $(year_rows $((year - 1))) of $((year - 1))"

# --- The virtual screen ----------------------------------------------------------------------------
display=
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
program=
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wine reg delete 'HKLM\Software\Nordel' /f /reg:32 >/dev/null 2>&1 || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# A window that a closed box uncovers is drawn again only with the server-side graphics.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v ClientSideGraphics /d N /f >/dev/null

# The window with this title, its id; "" when there is none.
window_id() { xwininfo -root -tree 2>/dev/null | grep -F " \"$1\": " | awk '{ print $1; exit }'; }
# Waits up to $2 tenths of a second for the window titled $1 and prints its id.
wait_window() {
  local id
  for _ in $(seq "$2"); do
    id=$(window_id "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$program" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# The upper-left corner of a window on the screen: "X Y".
corner() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'; }
click() { local x y; read -r x y < <(corner "$1"); xdotool mousemove $((x + $2)) $((y + $3)) click 1; }
# Keys for window $1: there is no window manager, so the focus is set on the window itself.
keys() { local id=$1; shift; xdotool windowfocus --sync "$id" 2>/dev/null || true; sleep 0.2; xdotool key "$@"; }
# The clipboard after Ctrl+C in window $1; a box copies its title and text.
copy_from() {
  printf '' | xclip -selection clipboard -i
  keys "$1" ctrl+c
  sleep 0.3
  timeout 5 xclip -selection clipboard -o 2>/dev/null | tr -d '\r' || true
}
# The log pane's lines: clicked into, all selected, copied.
log_text() {
  click "$1" 200 80
  sleep 0.3
  keys "$1" ctrl+a
  copy_from "$1"
}
# Waits until the log of window $1 has a line matching $2 (a basic regular expression) and
# prints the log.
wait_log() {
  local text
  for _ in $(seq 60); do
    text=$(log_text "$1")
    if grep -q -- "$2" <<<"$text"; then echo "$text"; return 0; fi
    sleep 0.5
  done
  echo "$text" >&2
  return 1
}
# Waits up to 10 s for window $1 to go.
wait_gone() {
  for _ in $(seq 100); do xwininfo -id "$1" >/dev/null 2>&1 || return 0; sleep 0.1; done
  return 1
}

# The program started in the folder with the script, its output in $work/$1.out: the bridge on
# the DLL path, its 32-bit engine with the tests' own root (tests/windows.cmake) and a lock folder
# apart from the 64-bit engines'.
start_program() {
  (cd "$work/run" && WINEPATH="Z:$build/tests/winbridge" FIREBIRD="$build/fbroot32" \
     FIREBIRD_LOCK="$build/fblock32" exec wine "$build/tabelas-irs.exe") >"$work/$1.out" 2>&1 &
  program=$!
}

# One run of the program on the database at $1 (a path on the server, or with cpLocal as $5 a
# Windows path) with the year's script $2; $3: success or failure. Leaves the log in
# $work/<name>.log.
run_program() {
  local caminho=$1 script=$2 outcome=$3 name=$4 protocolo=${5:-cpTCP_IP} main box text servidor=
  [ "$protocolo" = cpLocal ] || servidor=$TABELAS_TCP_HOST
  wine reg add "$key" /v Protocolo /d "$protocolo" /f /reg:32 >/dev/null
  wine reg add "$key" /v Caminho /d "$caminho" /f /reg:32 >/dev/null
  wine reg add "$key" /v Servidor /d "$servidor" /f /reg:32 >/dev/null
  # On 64-bit Windows (a win64 prefix) a 32-bit program's HKLM\Software is Wow6432Node.
  wine reg query 'HKLM\Software\Wow6432Node\Nordel\Lumara\Módulos\V\BaseDados' /v Caminho /reg:64 >/dev/null ||
    fail "the settings are not in the 32-bit view (Wow6432Node)"
  cp "$script" "$work/run/IRS$year.sql.load" && mv "$work/run/IRS$year.sql.load" "$work/run/IRS$year.sql"
  start_program "$name"
  if ! main=$(wait_window "$title" 300); then
    # Wine's first window on a new prefix may fail to be made ("CreateWindowEx failed"): once more.
    grep -q "CreateWindowEx failed" "$work/$name.out" || { cat "$work/$name.out" >&2; fail "$name: the window \"$title\" did not appear"; }
    echo "windows-e2e: $name: Wine could not make the window; started again" >&2
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    start_program "$name"
    main=$(wait_window "$title" 300) || { cat "$work/$name.out" >&2; fail "$name: the window \"$title\" did not appear"; }
  fi
  wait_log "$main" "^Teste de ligação á Base de Dados concluido com sucesso$" >/dev/null || fail "$name: no connection test"
  click "$main" 50 185  # "&Aplicar"
  box=$(wait_window Aviso 300) || fail "$name: no confirmation box"
  text=$(copy_from "$box")
  grep -qF "Existem registos na Tabela de IRS referentes a $year." <<<"$text" || { echo "$text" >&2; fail "$name: the confirmation box"; }
  keys "$box" Return  # "&Sim", the default button
  box=$(wait_window "$box_title" 600) || fail "$name: no final box"
  text=$(copy_from "$box")
  if [ "$outcome" = success ]; then
    grep -qxF "A Tabela de IRS do ano $year foi inserida com sucesso." <<<"$text" || { echo "$text" >&2; fail "$name: not the success box"; }
  else
    grep -qxF "Erro ao actualizar a Tabela de IRS." <<<"$text" || { echo "$text" >&2; fail "$name: not the failure box"; }
  fi
  keys "$box" Return
  wait_gone "$box" || fail "$name: the final box stayed"
  if [ "$outcome" = success ]; then
    wait_log "$main" "^Carregadas [0-9]* instruções; o ano $year tem agora" >"$work/$name.log" || fail "$name: no load summary"
  else
    wait_log "$main" "^O ano $year tem agora" >"$work/$name.log" || fail "$name: no rows line after the failure"
  fi
  if [ "$name" = plain ]; then
    click "$main" 200 80  # the log's selection undone for the picture
    sleep 1
    xwd -id "$main" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/windows.png" 2>/dev/null
  fi
  click "$main" 378 185  # "&Fechar"
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$program" 2>/dev/null || fail "$name: the program did not end"
  wait "$program" || fail "$name: the program's exit status"
  program=
}

# --- The loads -------------------------------------------------------------------------------------
check_rows() {
  rows "$1" >"$work/$2.rows"
  diff -u "$work/linux.rows" "$work/$2.rows" >&2 || fail "$2: the rows differ from the Linux load's"
}

run_program "$work/Dados/EMPRESA.FDB" "$work/run/IRS$year.sql" success plain
grep -qxF "A carregar ficheiro IRS$year.sql" "$work/plain.log" || fail "plain: no loading line"
check_rows "$work/Dados/EMPRESA.FDB" plain
echo "windows-e2e: a year loaded through the window, $script_rows rows, the same as from Linux"

cp "$work/run/IRS$year.sql" "$work/good.sql"
run_program "$work/Gestão/EMPRESA.FDB" "$work/good.sql" success gestao
check_rows "$work/Gestão/EMPRESA.FDB" gestao
echo "windows-e2e: the same through a folder \"Gestão\""

run_program "$work/Gestão/EMPRESA.FDB" "$work/bad.sql" failure failing
grep -qF "A instrução que falhou começa na linha $bad_line do ficheiro IRS$year.sql" "$work/failing.log" ||
  { cat "$work/failing.log" >&2; fail "failing: the log does not name line $bad_line"; }
check_rows "$work/Gestão/EMPRESA.FDB" failing
echo "windows-e2e: a failing script rolled back, its line $bad_line named"

# The local protocol: the database in the prefix's C:\Dados, opened by the 32-bit embedded engine.
local_dir=$(realpath "$(wine winepath -u 'C:\' 2>/dev/null)")/Dados
mkdir -p "$local_dir"
cp "$work/local/EMPRESA.FDB" "$local_dir/EMPRESA.FDB"
run_program 'C:\Dados\EMPRESA.FDB' "$work/good.sql" success local cpLocal
check_rows "$local_dir/EMPRESA.FDB" local
rm -f "$local_dir/EMPRESA.FDB"
echo "windows-e2e: the same through the local protocol, C:\\Dados\\EMPRESA.FDB"

[ -z "${TABELAS_WIN_SCREENSHOT:-}" ] || cp "$build/windows.png" "$TABELAS_WIN_SCREENSHOT"
echo "windows-e2e: screenshot $build/windows.png"
