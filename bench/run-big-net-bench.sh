#!/usr/bin/env bash
# A large script over a far server: STATEMENTS INSERTs (100,000) run by this build's sql-run and
# by BASELINE (another build's sql-run) through delay_proxy at DELAY ms each way (5: a 10 ms
# round trip), and by this build's sql-run embedded; ROUNDS rounds rotating which goes first, each
# run on a fresh copy of one database. Medians of the times, the requests (the proxy's turns),
# and the ratios round by round.
#
#   BASELINE=PATH bench/run-big-net-bench.sh [STATEMENTS [DELAY [ROUNDS]]]
#
# The server is one of this run's own (scripts/fbserver.sh), never the machine's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build-bench}
: "${BASELINE:?BASELINE=PATH, the sql-run of another build}"
n=${1:-100000}; delay=${2:-5}; rounds=${3:-3}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABELAS_SANITIZE=OFF -DTABELAS_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target sql-run exec_bench window_load delay_proxy >/dev/null
work=$(mktemp -d); chmod 755 "$work"
. scripts/fbserver.sh
trap 'fbserver_stop; rm -rf "$work"' EXIT
fbserver_start "$top/$build/fbserver-big"
export ISC_USER=SYSDBA ISC_PASSWORD=$FBSERVER_PASSWORD FIREBIRD=$FBSERVER_ROOT FIREBIRD_LOCK=$FBSERVER_LOCK
. bench/template-db.sh
bounded "exec_bench --write-script" "$bench_timeout" "$build"/bench/exec_bench --write-script "$n" "$work/base.sql"
sed -i '/^-- Limpeza/,/^COMMIT;/d' "$work/base.sql"
bench_template "$work" "$build"
SQL_RUN=$top/$build/tools/sql-run BASE=$BASELINE PROXY=$top/$build/bench/delay_proxy python3 - "$work" "$FBSERVER_HOST" "$delay" "$rounds" <<'PY'
import os, shutil, subprocess, sys, time, statistics, select
work, server, delay, rounds = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
port = server.split("/")[1]; db = os.path.join(work, "run.fdb"); script = os.path.join(work, "base.sql")
log = os.path.join(work, "proxy.log"); open(log, "w").close()
proxy = subprocess.Popen([os.environ["PROXY"], "--target", port, "--delay-ms", str(delay), "--log", log, "--idle-s", "600"], stdout=subprocess.PIPE, text=True)
assert select.select([proxy.stdout], [], [], 30)[0], "waited 30 s for delay_proxy to print its port"
via = "127.0.0.1/" + proxy.stdout.readline().split()[1]
ways = [("new", [os.environ["SQL_RUN"], f"{via}:{db}", script]), ("baseline", [os.environ["BASE"], f"{via}:{db}", script]),
        ("embedded", [os.environ["SQL_RUN"], db, script])]
times = {w: [] for w, _ in ways}; turns = {w: [] for w, _ in ways}
def closed(): return [l.split() for l in open(log) if l.startswith("closed")]
for r in range(rounds):
    for k in range(len(ways)):
        name, argv = ways[(r + k) % len(ways)]
        shutil.copyfile(os.path.join(work, "template.fdb"), db); os.chmod(db, 0o666)
        before = len(closed()); t = time.monotonic()
        p = subprocess.run(argv, capture_output=True, text=True, timeout=600)
        times[name].append(time.monotonic() - t)
        assert p.returncode == 0, p.stdout + p.stderr
        if name != "embedded":
            deadline = time.monotonic() + 5
            while len(closed()) == before and time.monotonic() < deadline: time.sleep(0.01)
            if len(closed()) == before: sys.exit(f"waited 5 s for delay_proxy to log the end of {name}'s connection")
            turns[name].append(sum(int(l[-1]) for l in closed()[before:]))
        print(f"round {r+1} {name}: {times[name][-1]:.3f} s {p.stdout.strip()}", flush=True)
proxy.terminate()
for w, _ in ways:
    print(f"{w}: median {statistics.median(times[w]):.3f} s ({min(times[w]):.3f} to {max(times[w]):.3f})" + (f", requests {statistics.median(turns[w]):.0f}" if turns[w] else ""))
print("per round new/embedded:", " ".join(f"{a/b:.2f}" for a, b in zip(times["new"], times["embedded"])), "median", f"{statistics.median([a/b for a, b in zip(times['new'], times['embedded'])]):.2f}")
print("per round baseline/embedded:", " ".join(f"{a/b:.2f}" for a, b in zip(times["baseline"], times["embedded"])))
print("per round new/baseline:", " ".join(f"{a/b:.3f}" for a, b in zip(times["new"], times["baseline"])), "median", f"{statistics.median([a/b for a, b in zip(times['new'], times['baseline'])]):.3f}")
e = statistics.median(times["embedded"])
print(f"new / embedded {statistics.median(times['new'])/e:.2f}; baseline / embedded {statistics.median(times['baseline'])/e:.2f}")
PY
