#!/usr/bin/env bash
# sql-run.exe writing to a console under Wine: on a pseudo-terminal Wine's console shows what the
# program wrote in wide characters as UTF-8, and UTF-8 bytes written as they are in the console's
# code page ("GestÃ£o"). The error names a script in a folder "Gestão".
# Usage: console_win32.sh SQL_RUN_EXE
set -euo pipefail
. "$(dirname "$0")/../../scripts/wait.sh"
exe=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/Gestão"
# sql-run fails (no such script): its status is not the point, an end within the bound is.
# script(1) hands its command to a shell: the paths reach it in the environment, whatever they hold.
export console_exe=$exe console_db="Z:$folder/Gestão/base.fdb" console_sql="Z:$folder/Gestão/nao-existe.sql"
status=0
# shellcheck disable=SC2016
out=$(bounded "sql-run.exe on Wine's console" 120 script -qec 'wine "$console_exe" "$console_db" "$console_sql"' /dev/null |
      tr -d '\r') || status=$?
[ "$status" -ne 124 ] || exit 1
# The full name as Windows writes it.
expected="Não é possível abrir o ficheiro \"Z:${folder//\//\\}\\Gestão\\nao-existe.sql\""
if ! grep -qF "$expected" <<<"$out" || grep -qF "Ã" <<<"$out"; then
  echo "expected on the console: $expected" >&2
  echo "got:" >&2
  printf '%s\n' "$out" | od -c | head -n 20 >&2
  exit 1
fi
echo "console: $expected"
