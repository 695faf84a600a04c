#!/usr/bin/env bash
# The memory a load takes beyond the engine's own, for the window's load and sql-run: the peak
# resident size (/usr/bin/time's) of each way on the execution benchmark's generated script of
# about 1, 10 and 100 MB, embedded, each a child process on a fresh copy of one database.
#
#   bench/run-memory-bench.sh [MEGABYTES [ROUNDS [ACCESS]]]   (default "1 10 100" 1 embedded)
#
# ACCESS tcp: the same over TCP, on a server of this run's own (scripts/fbserver.sh, stopped however
# the run ends): the engine then grows in the server, and a way's growth is the client's and the
# runner's alone.
#
# Each way's growth is its peak on the script less its peak on a script of 100 INSERTs (its start-up:
# Qt, the window, the client library); the engine's own growth is that of the floor, a bare
# execute-immediate loop that reads the same statements one at a time and holds none
# (exec_bench --bare-streamed). The runner's own growth is a way's growth less the engine's,
# divided by the script's size. Target: at most 1.2 for the window and for sql-run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}
sizes=${1:-"1 10 100"}
rounds=${2:-1}
access=${3:-embedded}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF -DTABELAS_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target sql-run exec_bench window_load >/dev/null
work=$(mktemp -d)
export ISC_USER=SYSDBA
if [ "$access" = tcp ]; then
  chmod 755 "$work"  # the server opens the databases
  . scripts/fbserver.sh
  trap 'fbserver_stop; rm -rf "$work"' EXIT
  fbserver_start "$top/$build/fbserver-memory"
  export ISC_PASSWORD=$FBSERVER_PASSWORD FIREBIRD=$FBSERVER_ROOT FIREBIRD_LOCK=$FBSERVER_LOCK
  on="$FBSERVER_HOST:"
else
  trap 'rm -rf "$work"' EXIT
  export ISC_PASSWORD=${ISC_PASSWORD:-bench}  # the embedded engine does not check it
  export FIREBIRD_LOCK=$work/fblock            # the embedded engines of this run only
  mkdir -p "$FIREBIRD_LOCK"
  on=""
fi

. bench/template-db.sh
bench_template "$work" "$build"

# One run of a way on a fresh copy of the database: its peak resident size in KiB.
run() {
  local way=$1 script=$2 cmd
  cp "$work/template.fdb" "$work/run.fdb"
  chmod 666 "$work/run.fdb"
  case $way in
    window) cmd=("$build"/bench/window_load ${on:+--server "${on%:}"} "$work/run.fdb" "$script") ;;
    sql-run) cmd=("$build"/tools/sql-run "$on$work/run.fdb" "$script") ;;
    one-by-one) cmd=("$build"/tools/sql-run --one-by-one "$on$work/run.fdb" "$script") ;;
    floor) cmd=("$build"/bench/exec_bench --bare-streamed "$on$work/run.fdb" "$script.split") ;;
  esac
  if ! bounded "$way on $(basename "$script")" "$bench_timeout" /usr/bin/time -f %M -o "$work/rss" "${cmd[@]}" >/dev/null 2>"$work/stderr"; then
    echo "$way failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  cat "$work/rss"
}

ways=(${WAYS:-window sql-run one-by-one floor})  # WAYS: fewer, for a tree without --one-by-one
: >"$work/peaks"
for mb in base $sizes; do
  n=$([ "$mb" = base ] && echo 100 || awk -v m="$mb" 'BEGIN { printf "%d", m * 1e6 / 203.3 }')
  script=$work/IRS-$mb.sql
  bounded "exec_bench --write-script" "$bench_timeout" "$build"/bench/exec_bench --write-script "$n" "$script"
  bytes=$(stat -c %s "$script")
  for ((r = 0; r < rounds; ++r)); do
    line="$mb $n $bytes"
    for ((k = 0; k < ${#ways[@]}; ++k)); do
      way=${ways[$(((r + k) % ${#ways[@]}))]}
      line="$line $way=$(run "$way" "$script")"
    done
    echo "$line" | tee -a "$work/peaks"
  done
  rm -f "$script" "$script.split"
done

python3 - "$work/peaks" "$access" <<'PY' | tee "$build/memory-bench-$access.log"
import statistics, sys
runs = {}
for l in open(sys.argv[1]):
    mb, n, size, *ways = l.split()
    runs.setdefault(mb, (int(n), int(size), []))[2].append({w: int(v) * 1024 for w, v in (p.split("=") for p in ways)})
peak = {mb: (n, size, {w: statistics.median(r[w] for r in rs) for w in rs[0]}) for mb, (n, size, rs) in runs.items()}
base = peak.pop("base")[2]
M = 1e6
print(f"{sys.argv[2]}: peak resident size (MB of 10^6 bytes, medians of the rounds); growth: the peak less the way's own on "
      "100 INSERTs; own: the growth less the floor's (the engine's), over the script's size")
print(f"\nstart-up peaks (100 INSERTs): " + ", ".join(f"{w} {v / M:.1f}" for w, v in base.items()))
ways = [w for w in base if w != "floor"]
print("\n| script | statements | " + " | ".join(f"{w} MB" for w in ways) + " | floor MB | engine's growth MB | "
      + " | ".join(f"{w}'s own / script" for w in ways) + " |")
print("|---|---:|" + "---:|" * (2 * len(ways) + 2))
ok = True
for mb, (n, size, p) in peak.items():
    g = {w: p[w] - base[w] for w in p}
    own = {w: (g[w] - g["floor"]) / size for w in ways}
    ok &= all(own[w] <= 1.2 for w in ("window", "sql-run") if w in own)
    print(f"| {size / M:.1f} MB | {n} | " + " | ".join(f"{p[w] / M:.1f}" for w in ways)
          + f" | {p['floor'] / M:.1f} | {g['floor'] / M:.1f} | " + " | ".join(f"{own[w]:.2f}" for w in ways) + " |")
print("\ntarget: the runner's own growth <= 1.2 x the script, window and sql-run: "
      + ("targets met" if ok else "TARGETS MISSED"))
PY
