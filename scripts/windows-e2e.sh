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
# Linux's sql-run: $TABELAS_LINUX_SQL_RUN, else build-test's or build's. Every wait has its bound
# (scripts/wait.sh) and, past it, fails naming what it waited for, with a screenshot in
# BUILD_DIR/e2e.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?BUILD_DIR}" && pwd)
wait_name=windows-e2e
. "$top/scripts/xscreen.sh"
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
# Wine's programs: bounded, a first start on a loaded machine included.
wine_run() { bounded "wine $1" 120 wine "$@"; }

# --- The databases and the scripts --------------------------------------------------------------
work=$build/e2e
rm -rf "$work"
mkdir -p "$work/run" "$work/linux" "$work/Dados" "$work/Gestão"
wait_shots=$work
isql() { bounded "isql-fb on the test server" 120 isql-fb -q -b -user SYSDBA "$@"; }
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
bounded "the Linux load (sql-run)" 300 "$sql_run" "$TABELAS_TCP_HOST:$work/linux/EMPRESA.FDB" "$work/run/IRS$year.sql" >"$work/linux.log" 2>&1 ||
  { cat "$work/linux.log" >&2; fail "the Linux load failed"; }
rows "$work/linux/EMPRESA.FDB" >"$work/linux.rows"
year_rows() { awk -v y="$1" '$1 == "AA_CIVIL_IRS" && $2 == y { n++ } END { print n + 0 }' "$work/linux.rows"; }
[ "$(year_rows "$year")" -eq "$script_rows" ] && [ "$(year_rows $((year - 1)))" -gt 0 ] ||
  fail "the Linux load: $(year_rows "$year") rows of $year, $(year_rows $((year - 1))) of $((year - 1))"

# --- The virtual screen ----------------------------------------------------------------------------
program=
cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; wait_gone "the program to end" 10 "$program" || true; fi
  xscreen_stop
  bounded --quiet "wine reg delete" 120 wine reg delete 'HKLM\Software\Nordel' /f /reg:32 >/dev/null || true
}
trap cleanup EXIT
xscreen_start "$work/screen" || fail "no virtual screen"

# A window that a closed box uncovers is drawn again only with the server-side graphics.
wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v ClientSideGraphics /d N /f >/dev/null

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
  step=$name
  [ "$protocolo" = cpLocal ] || servidor=$TABELAS_TCP_HOST
  wine_run reg add "$key" /v Protocolo /d "$protocolo" /f /reg:32 >/dev/null
  wine_run reg add "$key" /v Caminho /d "$caminho" /f /reg:32 >/dev/null
  wine_run reg add "$key" /v Servidor /d "$servidor" /f /reg:32 >/dev/null
  # On 64-bit Windows (a win64 prefix) a 32-bit program's HKLM\Software is Wow6432Node.
  wine_run reg query 'HKLM\Software\Wow6432Node\Nordel\Lumara\Módulos\V\BaseDados' /v Caminho /reg:64 >/dev/null ||
    fail "the settings are not in the 32-bit view (Wow6432Node)"
  cp "$script" "$work/run/IRS$year.sql.load" && mv "$work/run/IRS$year.sql.load" "$work/run/IRS$year.sql"
  start_program "$name"
  # The first window on a new prefix, on a loaded machine, takes the longest.
  if ! main=$(wait_window "$title" 120 "$program"); then
    # Wine's first window on a new prefix may fail to be made ("CreateWindowEx failed"): once more.
    grep -q "CreateWindowEx failed" "$work/$name.out" || { cat "$work/$name.out" >&2; fail "$name: the window \"$title\" did not appear"; }
    echo "windows-e2e: $name: Wine could not make the window; started again" >&2
    kill "$program" 2>/dev/null || true
    wait_gone "$name: the program that made no window to end" 10 "$program" || true
    start_program "$name"
    main=$(wait_window "$title" 120 "$program") || { cat "$work/$name.out" >&2; fail "$name: the window \"$title\" did not appear"; }
  fi
  wait_log "$main" "^Teste de ligação á Base de Dados concluido com sucesso$" 90 >/dev/null || fail "$name: no connection test"
  click "$main" 50 185  # "&Aplicar"
  box=$(wait_window Aviso 60 "$program") || fail "$name: no confirmation box"
  text=$(box_text "$box" 20) || fail "$name: the confirmation box's text"
  grep -qF "Existem registos na Tabela de IRS referentes a $year." <<<"$text" || { echo "$text" >&2; fail "$name: the confirmation box"; }
  keys "$box" Return  # "&Sim", the default button
  box=$(wait_window "$box_title" 180 "$program") || fail "$name: no final box"
  text=$(box_text "$box" 20) || fail "$name: the final box's text"
  if [ "$outcome" = success ]; then
    grep -qxF "A Tabela de IRS do ano $year foi inserida com sucesso." <<<"$text" || { echo "$text" >&2; fail "$name: not the success box"; }
  else
    grep -qxF "Erro ao actualizar a Tabela de IRS." <<<"$text" || { echo "$text" >&2; fail "$name: not the failure box"; }
  fi
  keys "$box" Return
  wait_closed "$box" 20 || fail "$name: the final box stayed"
  if [ "$outcome" = success ]; then
    wait_log "$main" "^Carregadas [0-9]* instruções; o ano $year tem agora" 60 >"$work/$name.log" || fail "$name: no load summary"
  else
    wait_log "$main" "^O ano $year tem agora" 60 >"$work/$name.log" || fail "$name: no rows line after the failure"
  fi
  if [ "$name" = plain ]; then
    click "$main" 200 80  # the log's selection undone for the picture
    sleep 1
    timeout 20 xwd -id "$main" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/windows.png" 2>/dev/null ||
      fail "$name: no screenshot of the window"
  fi
  click "$main" 378 185  # "&Fechar"
  wait_for "$name: the program to end after \"&Fechar\"" 30 wait_ended "$program" || fail "$name: the program did not end"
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
local_dir=$(realpath "$(bounded --quiet "wine winepath" 120 wine winepath -u 'C:\')")/Dados
mkdir -p "$local_dir"
cp "$work/local/EMPRESA.FDB" "$local_dir/EMPRESA.FDB"
run_program 'C:\Dados\EMPRESA.FDB' "$work/good.sql" success local cpLocal
check_rows "$local_dir/EMPRESA.FDB" local
rm -f "$local_dir/EMPRESA.FDB"
echo "windows-e2e: the same through the local protocol, C:\\Dados\\EMPRESA.FDB"

[ -z "${TABELAS_WIN_SCREENSHOT:-}" ] || cp "$build/windows.png" "$TABELAS_WIN_SCREENSHOT"
echo "windows-e2e: screenshot $build/windows.png"
