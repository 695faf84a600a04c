#!/usr/bin/env bash
# Builds the utility and the tools irs-load, sql-run and sql-split (Release, in build/) and runs the
# utility on a demo in demo/: a database file for Firebird's embedded engine with this year's
# draft tax tables, a Wine-style prefix whose settings point at it, and the year's sample
# script IRS<year>.sql in the working directory.
# Writes nothing outside the checkout (apt-get aside, when packages are missing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTABELAS_TESTS=OFF -DTABELAS_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tabelas-irs irs-load sql-run sql-split

demo=$top/demo
scripts/demo-prepare.sh "$demo"
# The embedded engine opens the file with the lock folder the demo was prepared with.
export FIREBIRD_LOCK=$demo/firebird-lock

cd "$demo"
WINEPREFIX=$demo/wine exec "$top/build/tabelas-irs"
