#!/usr/bin/env bash
# Builds the utility (Release, in build/) and runs it on a demo in demo/: a database file for
# Firebird's embedded engine, and a Wine-style prefix whose settings point at it.
# Writes nothing outside the checkout (apt-get aside, when packages are missing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTABELAS_TESTS=OFF -DTABELAS_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tabelas-irs

demo=$top/demo
prefix=$demo/wine
mkdir -p "$demo/firebird-lock" "$prefix/drive_c/Dados" "$prefix/dosdevices"
# The embedded engine's lock files, in a folder of this user's (the system one is the server's).
export FIREBIRD_LOCK=$demo/firebird-lock

# The host application under Wine stores the database as C:\Dados\DEMO.FDB; C: is the
# prefix's drive_c, as in every Wine prefix.
ln -sfn ../drive_c "$prefix/dosdevices/c:"
db=$prefix/drive_c/Dados/DEMO.FDB
if [ ! -f "$db" ]; then
  echo "A criar a base de dados de demonstração $db"
  quoted=${db//\'/\'\'}
  isql-fb -q -user SYSDBA <<SQL
SET SQL DIALECT 3;
CREATE DATABASE '$quoted' DEFAULT CHARACTER SET WIN1252;
COMMIT;
SQL
fi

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

cd "$demo"
WINEPREFIX=$prefix exec "$top/build/tabelas-irs"
