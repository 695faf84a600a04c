#!/usr/bin/env bash
# sql-run against isql-fb and sql-run --one-by-one over a far server: TCP through delay_proxy
# (every chunk delayed by the one-way delay), AUTODDL off and on, a year script of INSERTs into
# V_IRS. Rounds alternate the six ways, rotating which goes first, each a child process on a
# fresh copy of one database; medians of the wall times and of each round's ratios, and the
# requests (the proxy's turns: the client's sends that waited for an answer) of each way.
#
#   bench/run-net-bench.sh [STATEMENTS [DELAYS [ROUNDS]]]   (default 1000, "0 1 5 10", "9 5 3 3")
#
# The script is the execution benchmark's (exec_bench --write-script) without its procedure:
# SET AUTODDL OFF or ON, the dialect, comments, the INSERTs, COMMIT. WITH_PROCEDURE=1 keeps the
# procedure it creates and the COMMIT after it, the one DDL statement AUTODDL commits on its own.
#
# The server is one of this run's own (scripts/fbserver.sh), never the machine's; it and the
# proxies stop however the run ends. Output also in BUILD/net-bench.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}
statements=${1:-1000}
delays=${2:-"0 1 5 10"}
rounds=${3:-"9 5 3 3"}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF -DTABELAS_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target sql-run exec_bench window_load delay_proxy >/dev/null

work=$(mktemp -d)
chmod 755 "$work"  # the server opens the databases
. scripts/fbserver.sh
trap 'fbserver_stop; rm -rf "$work"' EXIT
fbserver_start "$top/$build/fbserver-net"
export ISC_USER=SYSDBA ISC_PASSWORD=$FBSERVER_PASSWORD FIREBIRD=$FBSERVER_ROOT FIREBIRD_LOCK=$FBSERVER_LOCK

. bench/template-db.sh
bounded "exec_bench --write-script" "$bench_timeout" "$build"/bench/exec_bench --write-script "$statements" "$work/base.sql"
[ "${WITH_PROCEDURE:-}" = 1 ] || sed -i '/^-- Limpeza/,/^COMMIT;/d' "$work/base.sql"
for mode in OFF ON; do
  { printf 'SET AUTODDL %s;\r\n' "$mode"; cat "$work/base.sql"; } >"$work/autoddl-$mode.sql"
done
bench_template "$work" "$build"

SQL_RUN=$top/$build/tools/sql-run PROXY=$top/$build/bench/delay_proxy BENCH_TIMEOUT=$bench_timeout \
  python3 - "$work" "$FBSERVER_HOST" "$statements" "$delays" "$rounds" <<'PY' 2>&1 | tee "$build/net-bench.log"
import os, select, shutil, statistics, subprocess, sys, time

work, server, statements = sys.argv[1], sys.argv[2], int(sys.argv[3])
delays = [float(d) for d in sys.argv[4].split()]
rounds = [int(r) for r in sys.argv[5].split()]
rounds += [rounds[-1]] * (len(delays) - len(rounds))
sql_run, proxy_bin = os.environ["SQL_RUN"], os.environ["PROXY"]
port = server.split("/")[1]
db = os.path.join(work, "run.fdb")
bound = float(os.environ["BENCH_TIMEOUT"])  # seconds for each child process

# Every wait ends: past its bound, the run stops saying what it waited for.
def waited(seconds, what):
    sys.exit(f"run-net-bench: waited {seconds:g} s for {what}")

def run(argv, what, **kw):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=bound, **kw)
    except subprocess.TimeoutExpired:
        waited(bound, what)

ways = []
for mode in ("OFF", "ON"):
    script = os.path.join(work, f"autoddl-{mode}.sql")
    ways += [(f"sql-run {mode}", [sql_run, "{db}", script]),
             (f"one-by-one {mode}", [sql_run, "--one-by-one", "{db}", script]),
             (f"isql-fb {mode}", ["isql-fb", "-q", "-i", script, "{db}"])]

def rows():
    p = run(["isql-fb", "-q", f"{server}:{db}"], "isql-fb to count the rows", input="SELECT COUNT(*) FROM V_IRS;\n")
    if p.returncode != 0:
        sys.exit(f"isql-fb failed:\n{p.stdout}{p.stderr}")
    out = p.stdout
    return int(out.split()[-1])

def closed_lines(log):
    with open(log) as f:
        return [l.split() for l in f if l.startswith("closed")]

results = {}
for delay, n in zip(delays, rounds):
    log = os.path.join(work, f"proxy-{delay:g}.log")
    open(log, "w").close()
    proxy = subprocess.Popen([proxy_bin, "--target", port, "--delay-ms", str(delay), "--log", log, "--idle-s", "600"],
                             stdout=subprocess.PIPE, text=True)
    if not select.select([proxy.stdout], [], [], 30)[0]:
        proxy.kill()
        waited(30, "delay_proxy's port")
    via = "127.0.0.1/" + proxy.stdout.readline().split()[1]
    times = {w: [] for w, _ in ways}
    turns = {w: [] for w, _ in ways}
    ratios = {"isql/sql-run": [], "one-by-one/sql-run": [], "on/off sql-run": [], "on/off one-by-one": []}
    try:
        for r in range(n):
            t = {}
            for k in range(len(ways)):
                name, argv = ways[(r + k) % len(ways)]
                shutil.copyfile(os.path.join(work, "template.fdb"), db)
                os.chmod(db, 0o666)
                before = len(closed_lines(log))
                start = time.monotonic()
                p = run([a.replace("{db}", f"{via}:{db}") for a in argv], name)
                t[name] = time.monotonic() - start
                if p.returncode != 0 or "Statement failed" in p.stdout + p.stderr or "SQLSTATE" in p.stdout + p.stderr:
                    sys.exit(f"{name} failed:\n{p.stdout}{p.stderr}")
                deadline = time.monotonic() + 5
                while len(closed_lines(log)) == before and time.monotonic() < deadline:
                    time.sleep(0.01)
                if len(closed_lines(log)) == before:
                    waited(5, f"delay_proxy to log the end of {name}'s connection")
                time.sleep(0.05)
                turns[name].append(sum(int(l[-1]) for l in closed_lines(log)[before:]))
                if rows() != statements:
                    sys.exit(f"{name} left {rows()} rows, not {statements}")
                times[name].append(t[name])
            ratios["isql/sql-run"].append(t["isql-fb OFF"] / t["sql-run OFF"])
            ratios["one-by-one/sql-run"].append(t["one-by-one OFF"] / t["sql-run OFF"])
            ratios["on/off sql-run"].append(t["sql-run ON"] / t["sql-run OFF"])
            ratios["on/off one-by-one"].append(t["one-by-one ON"] / t["one-by-one OFF"])
            print(f"  {delay:g} ms round {r + 1}: " + ", ".join(f"{w} {t[w]:.3f} s" for w, _ in ways), flush=True)
    finally:
        proxy.terminate()
        try:
            proxy.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proxy.kill()
            proxy.wait(timeout=10)
    results[delay] = (times, turns, ratios)

print(f"\n{statements} INSERTs into V_IRS over TCP through delay_proxy"
      + (", after a procedure created" if os.environ.get("WITH_PROCEDURE") == "1" else "")
      + "; medians of the rounds "
      "(ratios: medians of each round's ratio); requests: the proxy's turns of one run (median)\n")
print("| one-way delay | rounds | " + " | ".join(w for w, _ in ways) + " |")
print("|---|---:|" + "---:|" * len(ways))
for delay, n in zip(delays, rounds):
    times, turns, _ = results[delay]
    print(f"| {delay:g} ms | {n} | " + " | ".join(f"{statistics.median(times[w]):.3f} s" for w, _ in ways) + " |")
print("\n| one-way delay | " + " | ".join(f"requests, {w}" for w, _ in ways) + " |")
print("|---|" + "---:|" * len(ways))
for delay in delays:
    _, turns, _ = results[delay]
    print(f"| {delay:g} ms | " + " | ".join(f"{statistics.median(turns[w]):.0f}" for w, _ in ways) + " |")
print("\n| one-way delay | isql / sql-run | one-by-one / sql-run | AUTODDL on / off, sql-run | "
      "AUTODDL on / off, one-by-one |")
print("|---|---:|---:|---:|---:|")
for delay in delays:
    _, _, ratios = results[delay]
    m = {k: statistics.median(v) for k, v in ratios.items()}
    spread = {k: (min(v), max(v)) for k, v in ratios.items()}
    print(f"| {delay:g} ms | " + " | ".join(f"{m[k]:.2f} ({spread[k][0]:.2f} to {spread[k][1]:.2f})" for k in ratios) + " |")

ok = True
print("\nTargets:")
for delay in delays:
    m = {k: statistics.median(v) for k, v in results[delay][2].items()}
    if delay == 5:
        fast = m["isql/sql-run"] >= 25
        ok &= fast
        print(f"  5 ms each way: sql-run {m['isql/sql-run']:.1f} x faster than isql-fb (>= 25, aim 50): "
              + ("met" if fast else "MISSED"))
    if delay == 0:
        same = m["one-by-one/sql-run"] >= 1.0
        ok &= same
        print(f"  0 ms: sql-run no slower than one by one: {1 / m['one-by-one/sql-run']:.3f} x its time: "
              + ("met" if same else "MISSED"))
    on = m["on/off sql-run"] <= 1.1
    ok &= on
    print(f"  {delay:g} ms: AUTODDL on / off, sql-run {m['on/off sql-run']:.3f} (<= 1.1): " + ("met" if on else "MISSED"))
print("targets met" if ok else "TARGETS MISSED")
PY
