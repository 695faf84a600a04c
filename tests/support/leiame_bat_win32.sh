#!/usr/bin/env bash
# The LEIA-ME's carregar-irs.bat, as an operator copies it out of the packaged LEIA-ME (CR LF),
# run by Wine's cmd beside irs-load.exe on a list of two databases of the test server: one that
# loads (0) and one that does not exist (5). The .bat reports each code and ends with 1.
# Usage: leiame_bat_win32.sh PACKAGED_LEIA_ME IRS_LOAD_EXE (TABELAS_TCP_HOST and ISC_PASSWORD set,
# the client bridge on WINEPATH).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/wait.sh"
readme=$1
exe=$2
fail() { echo "leiame_bat_win32: $*" >&2; exit 1; }
[ -n "${TABELAS_TCP_HOST:-}" ] || fail "TABELAS_TCP_HOST not set: no server for this run"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
chmod 777 "$folder"  # the server may run as another user

# The lines between the two marks, as they are (CR LF).
awk '/^----- fim de carregar-irs\.bat -----\r?$/ { on = 0 } on { print } /^----- início de carregar-irs\.bat -----\r?$/ { on = 1 }' \
  "$readme" >"$folder/carregar-irs.bat"
[ -s "$folder/carregar-irs.bat" ] || fail "no carregar-irs.bat between the marks of $readme"
grep -q $'irs-load.exe .*\r$' "$folder/carregar-irs.bat" || fail "the .bat's lines do not end in CR LF"
year=$(sed -n 's/^set ANO=\([0-9]*\)\r$/\1/p' "$folder/carregar-irs.bat")
[ -n "$year" ] || fail "no 'set ANO=' line in the .bat"

cp "$exe" "$folder/irs-load.exe"
isql() { bounded "isql-fb on the test server" 120 isql-fb -q -b -user SYSDBA "$@"; }
isql <<SQL >/dev/null
SET SQL DIALECT 3;
CREATE DATABASE '$TABELAS_TCP_HOST:$folder/empresa.fdb' DEFAULT CHARACTER SET UTF8;
CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS INTEGER NOT NULL,
  DS_TABELA VARCHAR(60));
CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, DS_TABELA FROM IRS_TABELAS;
INSERT INTO IRS_TABELAS VALUES (1, $year, 'antiga');
COMMIT;
SQL
for id in 10 11 12; do
  printf "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, DS_TABELA) VALUES (%d, %d, 'nova');\r\n" "$id" "$year"
done >"$folder/IRS$year.sql"
good=$TABELAS_TCP_HOST:$folder/empresa.fdb
missing=$TABELAS_TCP_HOST:$folder/falta.fdb
printf '# as bases de dados dos postos\r\n%s\r\n%s\r\n' "$good" "$missing" >"$folder/bases.txt"

status=0
out=$(cd "$folder" && bounded "carregar-irs.bat under wine cmd" 300 wine cmd /c carregar-irs.bat | tr -d '\r') ||
  status=$?
[ "$status" -ne 124 ] || exit 1
printf '%s\n' "$out"
[ "$status" -eq 1 ] || fail "the .bat ended with $status, not 1 (one database failed)"
grep -qxF "$good: 0" <<<"$out" || fail "no line '$good: 0'"
grep -qxF "$missing: 5" <<<"$out" || fail "no line '$missing: 5'"
results=$(tr -d '\r' <"$folder/resultados.txt")
[ "$(grep -c ": [0-9]*$" <<<"$results")" -eq 2 ] || fail "resultados.txt: $results"
[ "$(grep -c '^=== .* irs-load: base de dados ' "$folder/carga.log")" -eq 2 ] || fail "carga.log: $(cat "$folder/carga.log")"
rows=$(printf 'SET HEADING OFF;\nSELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = %s;\n' "$year" |
  isql "$good" | tr -d ' \r\n')
[ "$rows" = 3 ] || fail "the year has $rows rows, not the file's 3"
echo "carregar-irs.bat: 0 and 5 reported, the year loaded"
