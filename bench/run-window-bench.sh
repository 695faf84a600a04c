#!/usr/bin/env bash
# The window's year load against sql-run and the bare execute-immediate loop, embedded, on the
# same generated script and fresh copies of one database; rounds alternate the three ways,
# rotating which goes first. Prints each way's median wall time (whole child process) and the
# medians of each round's ratios, with the targets.
#
#   bench/run-window-bench.sh [STATEMENTS [ROUNDS]]     (default 100000 7)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}
statements=${1:-100000}
rounds=${2:-7}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF -DTABELAS_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target sql-run exec_bench window_load >/dev/null
export ISC_USER=SYSDBA
export ISC_PASSWORD=${ISC_PASSWORD:-bench}  # the embedded engine does not check it

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/template-db.sh
bounded "exec_bench --write-script" "$bench_timeout" "$build"/bench/exec_bench --write-script "$statements" "$work/IRS2024.sql"
bench_template "$work" "$build"

# One run of a way on a fresh copy: its wall time in seconds on stdout.
run() {
  cp "$work/template.fdb" "$work/run.fdb"
  local start end cmd
  start=$(date +%s.%N)
  case $1 in
    window) cmd=("$build"/bench/window_load "$work/run.fdb" "$work/IRS2024.sql") ;;
    sql-run) cmd=("$build"/tools/sql-run "$work/run.fdb" "$work/IRS2024.sql") ;;
    bare) cmd=("$build"/bench/exec_bench --bare "$work/run.fdb" "$work/IRS2024.sql.split") ;;
  esac
  if ! bounded "$1" "$bench_timeout" "${cmd[@]}" >/dev/null 2>"$work/stderr"; then
    echo "$1 failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.4f\n", $2 - $1}'
}

ways=(window sql-run bare)
: >"$work/times"
for ((r = 0; r < rounds; ++r)); do
  line=""
  for ((k = 0; k < 3; ++k)); do
    way=${ways[$(((r + k) % 3))]}
    t=$(run "$way")
    line="$line $way=$t"
  done
  echo "round $((r + 1)):$line"
  echo "$line" >>"$work/times"
done

python3 - "$work/times" "$statements" <<'PY'
import statistics, sys
rows = [dict(p.split("=") for p in l.split()) for l in open(sys.argv[1])]
t = {w: [float(r[w]) for r in rows] for w in ("window", "sql-run", "bare")}
med = {w: statistics.median(v) for w, v in t.items()}
wr = statistics.median(float(r["window"]) / float(r["sql-run"]) for r in rows)
sr = statistics.median(float(r["sql-run"]) / float(r["bare"]) for r in rows)
print(f"{sys.argv[2]} statements, embedded, {len(rows)} rounds")
for w in t: print(f"  {w:8s} median {med[w]:.3f} s  (min {min(t[w]):.3f}, max {max(t[w]):.3f})")
print(f"  window / sql-run  {wr:.3f}  (target <= 1.05)")
print(f"  sql-run / bare    {sr:.3f}  (target <= 1.05)")
print("targets met" if wr <= 1.05 and sr <= 1.05 else "TARGETS MISSED")
PY
