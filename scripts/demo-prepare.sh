#!/usr/bin/env bash
# Prepares a demo in FOLDER (scripts/run-demo.sh: demo/): a database file for Firebird's embedded
# engine with this year's draft tax tables, its lock folder FOLDER/firebird-lock, a Wine-style
# prefix FOLDER/wine whose settings point at the file as C:\Dados\DEMO.FDB, and the year's sample
# script IRS<year>.sql in FOLDER. A database already there is kept; the script is written again.
#   scripts/demo-prepare.sh FOLDER
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=$(mkdir -p "${1:?FOLDER}" && cd "$1" && pwd)
cd "$top"
. scripts/wait.sh

prefix=$demo/wine
mkdir -p "$demo/firebird-lock" "$prefix/drive_c/Dados" "$prefix/dosdevices"
# The embedded engine's lock files, in a folder of this user's (the system one is the server's).
export FIREBIRD_LOCK=$demo/firebird-lock

# The host application under Wine stores the database as C:\Dados\DEMO.FDB; C: is the
# prefix's drive_c, as in every Wine prefix.
ln -sfn ../drive_c "$prefix/dosdevices/c:"
db=$prefix/drive_c/Dados/DEMO.FDB
isql() { bounded "isql-fb on the demo database" 120 isql-fb -q -b -user SYSDBA "$@"; }

# A demo file from before the tax tables is made again. One that cannot be opened (the
# utility still running on it) stops the script here, and is left as it is.
if [ -f "$db" ]; then
  views=$(printf "SET LIST ON;\nSELECT COUNT(*) AS N FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'V_IRS';\n" |
          isql "$db" | awk '$1 == "N" { print $2 }')
  if [ "$views" != 1 ]; then
    echo "A base de dados de demonstração $db não tem a vista V_IRS: é criada de novo"
    rm -f "$db"
  fi
fi
if [ ! -f "$db" ]; then
  echo "A criar a base de dados de demonstração $db"
  quoted=${db//\'/\'\'}
  isql <<SQL
SET SQL DIALECT 3;
CREATE DATABASE '$quoted' DEFAULT CHARACTER SET UTF8;
COMMIT;
SQL
  isql "$db" -i tools/demo/schema.sql
fi

# This year's rows, as a draft of the tables that the sample script replaces: "&Aplicar" then
# asks before deleting them. Added only while the year has none.
year=$(date +%Y)
{
  echo "SET TERM ^ ;"
  echo "EXECUTE BLOCK AS BEGIN"
  echo "IF (NOT EXISTS (SELECT 1 FROM V_IRS WHERE AA_CIVIL_IRS = $year)) THEN BEGIN"
  LC_ALL=C awk -v year="$year" -v mode=seed -f tools/demo/irs-sample.awk
  echo "END"
  echo "END^"
  echo "SET TERM ; ^"
  echo "COMMIT;"
} | isql "$db"

# The year's sample script, in the working directory the utility is started in.
LC_ALL=C awk -v year="$year" -f tools/demo/irs-sample.awk >"$demo/IRS$year.sql.tmp"
mv -f "$demo/IRS$year.sql.tmp" "$demo/IRS$year.sql"

# The host application's settings, in the prefix's user hive as Wine writes it.
now=$(date +%s)
filetime=$(printf '%x' $(((now + 11644473600) * 10000000)))
cat >"$prefix/system.reg" <<REG
WINE REGISTRY Version 2
;; All keys relative to \\\\Machine

#arch=win64

REG
cat >"$prefix/user.reg" <<REG
WINE REGISTRY Version 2
;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\\\Nordel\\\\Lumara\\\\M\\x00f3dulos\\\\V\\\\BaseDados] $now
#time=$filetime
"Caminho"="C:\\\\Dados\\\\DEMO.FDB"
"Protocolo"="cpLocal"
"Servidor"=""
REG
