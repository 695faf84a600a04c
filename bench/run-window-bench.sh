#!/usr/bin/env bash
# The window's year load and irs-load against sql-run and the bare execute-immediate loop,
# embedded, on the same generated script and fresh copies of one database; rounds alternate the
# four ways, rotating which goes first. Prints each way's median wall time (whole child process)
# and the medians of each round's ratios, with the targets. --instructions: the window's load,
# irs-load and sql-run once each under callgrind instead, side by side, their user-space
# instructions (the engine's included), the ratios with the targets, and what the load's own steps
# around the run take.
#
#   bench/run-window-bench.sh [STATEMENTS [ROUNDS]]          (default 100000 7)
#   bench/run-window-bench.sh --instructions [STATEMENTS]   (default 100000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}
instructions=
if [ "${1:-}" = --instructions ]; then
  instructions=1
  shift
  command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null ||
    { echo "run-window-bench.sh: --instructions needs valgrind (callgrind)" >&2; exit 2; }
fi
statements=${1:-100000}
rounds=${2:-7}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF -DTABELAS_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target sql-run exec_bench window_load irs-load >/dev/null
export ISC_USER=SYSDBA
export ISC_PASSWORD=${ISC_PASSWORD:-bench}  # the embedded engine does not check it

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/template-db.sh
bounded "exec_bench --write-script" "$bench_timeout" "$build"/bench/exec_bench --write-script "$statements" "$work/IRS2024.sql"
bench_template "$work" "$build"

# The command line of way $1 on the database $2, in cmd.
way_command() {
  case $1 in
    window) cmd=("$build"/bench/window_load "$2" "$work/IRS2024.sql") ;;
    sql-run) cmd=("$build"/tools/sql-run "$2" "$work/IRS2024.sql") ;;
    # The window answers every question yes: the script's procedure and COMMIT ask one.
    irs-load) cmd=("$build"/tools/irs-load --database "$2" --year 2024 --script "$work/IRS2024.sql"
                   --replace --allow-commits --allow-other-years) ;;
    bare) cmd=("$build"/bench/exec_bench --bare "$2" "$work/IRS2024.sql.split") ;;
  esac
}

if [ -n "$instructions" ]; then
  pids=()
  for way in window sql-run irs-load; do
    cp "$work/template.fdb" "$work/$way.fdb"
    way_command "$way" "$work/$way.fdb"
    bounded "$way under callgrind" "$bench_timeout" valgrind --tool=callgrind --callgrind-out-file="$work/$way.callgrind" \
      "${cmd[@]}" >"$work/$way.stdout" 2>"$work/$way.stderr" &
    pids+=($!)
  done
  failed=
  for k in 0 1 2; do wait "${pids[$k]}" || failed="$failed ${pids[$k]}"; done
  for way in window sql-run irs-load; do
    grep -q '^totals:' "$work/$way.callgrind" 2>/dev/null && continue
    echo "$way failed under callgrind:" >&2
    cat "$work/$way.stdout" "$work/$way.stderr" >&2
    exit 1
  done
  [ -z "$failed" ] || { echo "a way failed under callgrind" >&2; exit 1; }
  # The load's own steps around the run, inclusive: the counts before it, the check after it,
  # the count after the commit.
  for way in window irs-load; do
    callgrind_annotate --inclusive=yes --threshold=100 "$work/$way.callgrind" 2>/dev/null |
      grep -E 'TYearLoad::(CountRows|CheckOutcome|ReportCommitted)\(\)|TIB_Script::SysExecute\(' |
      sed -E 's/^ *([0-9,]+).*(TYearLoad::[A-Za-z]+|TIB_Script::SysExecute).*/\2 \1/' | tr -d , >"$work/$way.steps" || true
  done
  python3 - "$work" "$statements" <<'PY'
import sys
work, statements = sys.argv[1], sys.argv[2]
def total(way):
    for line in open(f"{work}/{way}.callgrind"):
        if line.startswith("totals:"): return int(line.split()[1])
def steps(way):
    found = {}
    for line in open(f"{work}/{way}.steps"):
        name, n = line.split()
        found[name] = max(found.get(name, 0), int(n))
    return found
ir = {w: total(w) for w in ("sql-run", "irs-load", "window")}
print(f"{statements} statements, embedded, user-space instructions (callgrind, one run each)")
for w in ir: print(f"  {w:8s} {ir[w] / 1e9:8.3f} G")
wr, lr = ir["window"] / ir["sql-run"], ir["irs-load"] / ir["sql-run"]
print(f"  window / sql-run  {wr:.4f}  (target <= 1.05)")
print(f"  irs-load / sql-run  {lr:.4f}  (target <= 1.02)")
for w in ("irs-load", "window"):
    s = steps(w)
    names = ("TIB_Script::SysExecute", "TYearLoad::CountRows", "TYearLoad::CheckOutcome", "TYearLoad::ReportCommitted")
    print(f"  {w}: " + ", ".join(f"{n.split('::')[1]} {s.get(n, 0) / 1e9:.3f} G" for n in names))
print("targets met" if wr <= 1.05 and lr <= 1.02 else "TARGETS MISSED")
PY
  exit 0
fi

# One run of a way on a fresh copy: its wall time in seconds on stdout.
run() {
  cp "$work/template.fdb" "$work/run.fdb"
  local start end cmd
  start=$(date +%s.%N)
  way_command "$1" "$work/run.fdb"
  if ! bounded "$1" "$bench_timeout" "${cmd[@]}" >"$work/stdout" 2>"$work/stderr"; then
    echo "$1 failed:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.4f\n", $2 - $1}'
}

ways=(window sql-run irs-load bare)
: >"$work/times"
for ((r = 0; r < rounds; ++r)); do
  line=""
  for ((k = 0; k < 4; ++k)); do
    way=${ways[$(((r + k) % 4))]}
    t=$(run "$way")
    line="$line $way=$t"
  done
  echo "round $((r + 1)):$line"
  echo "$line" >>"$work/times"
done

python3 - "$work/times" "$statements" <<'PY'
import statistics, sys
rows = [dict(p.split("=") for p in l.split()) for l in open(sys.argv[1])]
t = {w: [float(r[w]) for r in rows] for w in ("window", "sql-run", "irs-load", "bare")}
med = {w: statistics.median(v) for w, v in t.items()}
wr = statistics.median(float(r["window"]) / float(r["sql-run"]) for r in rows)
sr = statistics.median(float(r["sql-run"]) / float(r["bare"]) for r in rows)
ir = statistics.median(float(r["irs-load"]) / float(r["sql-run"]) for r in rows)
print(f"{sys.argv[2]} statements, embedded, {len(rows)} rounds")
for w in t: print(f"  {w:8s} median {med[w]:.3f} s  (min {min(t[w]):.3f}, max {max(t[w]):.3f})")
print(f"  window / sql-run  {wr:.3f}  (target <= 1.05)")
print(f"  irs-load / sql-run  {ir:.3f}  (target <= 1.02)")
print(f"  sql-run / bare    {sr:.3f}  (target <= 1.05)")
print("targets met" if wr <= 1.05 and sr <= 1.05 and ir <= 1.02 else "TARGETS MISSED")
PY
