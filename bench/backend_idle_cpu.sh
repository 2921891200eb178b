#!/usr/bin/env bash
# CPU of the idle back end: halvex with the browser host and its sidecar Tarnvel at a 1000 ms
# poll, per process and per thread, as % of one core from the CPU time /proc gives
# (utime + stime) over a window after a settling time; the median of several runs.
#
# Each run is a private world: a new pid namespace with its own /proc (so the Conflict Guard
# walks a real procfs of the wanted size, and can never see, let alone close, a process of
# the machine), holding as many idle processes as the machine has now plus EXTRA, and halvex
# with a private HOME/XDG tree, a free sidecar port and a systemctl stand-in. The namespace is
# ended by its first process's pid, which ends everything inside it. With --page, a headless
# Chromium (in its own process group, ended by that group) keeps one dashboard page open.
#
#   bench/backend_idle_cpu.sh [--page] [BUILD_DIR] [EXTRA] [SECONDS] [RUNS]
#                                             (defaults: build 0 60 3; settling 20 s)
set -euo pipefail

PAGE=0
if [ "${1:-}" = "--page" ]; then PAGE=1; shift; fi
BUILD_DIR=${1:-build}
EXTRA=${2:-0}
WINDOW=${3:-60}
RUNS=${4:-3}
SETTLE=${SETTLE:-20}
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
[ -x "$(dirname "$HALVEX_BIN")/bin/Tarnvel" ] || { echo "no bin/Tarnvel beside $HALVEX_BIN" >&2; exit 1; }
command -v unshare >/dev/null || { echo "unshare (util-linux) is needed" >&2; exit 1; }
# The machine's processes: those of our own pid namespace (the idle processes of another run of
# this bench, in a namespace of its own, are not counted). BASE=n overrides.
self_ns=$(readlink /proc/self/ns/pid)
BASE=${BASE:-$(for p in /proc/[0-9]*; do if [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$self_ns" ]; then echo; fi; done | wc -l)}
IDLE=$(( BASE + EXTRA ))

tmp=$(mktemp -d)
ns_pid=""
chrome_pgid=""
cleanup() {
    if [ -n "$chrome_pgid" ]; then kill -TERM -- "-$chrome_pgid" 2>/dev/null || true; fi
    if [ -n "$ns_pid" ]; then kill -KILL "$ns_pid" 2>/dev/null || true; wait "$ns_pid" 2>/dev/null || true; fi
    chrome_pgid=""
    ns_pid=""
}
trap 'cleanup; rm -rf "$tmp"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# The host pid of a child of $1 named $2, or nothing.
child_named() { pgrep -P "$1" -x "$2" | head -1 || true; }

# One sample of every thread of the given pids: "pid tid name ticks runtime_ns", and one
# "pid total name ticks runtime_ns" line for each whole process (ended threads included).
sample() {
    python3 - "$@" <<'EOF'
import os, sys
def stat_of(path):
    with open(path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[11]) + int(fields[12])
def runtime_of(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except OSError:
        return 0
for pid in sys.argv[1:]:
    try:
        name, ticks = stat_of(f"/proc/{pid}/stat")
        print(pid, "total", name, ticks, runtime_of(f"/proc/{pid}/schedstat"))
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                tname, tticks = stat_of(f"/proc/{pid}/task/{tid}/stat")
                print(pid, tid, tname.replace(" ", "_"), tticks, runtime_of(f"/proc/{pid}/task/{tid}/schedstat"))
            except OSError:
                pass
    except OSError:
        pass
EOF
}

one_run() {  # run number; prints one result file
    local run=$1 dir="$tmp/run$1"
    mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache"
    mkdir -p -m 700 "$dir/runtime"
    # The namespace's first process fills it with idle processes, then starts halvex and
    # waits for it.
    unshare --pid --fork --mount-proc --kill-child bash -c '
        for ((i = 0; i < $1; i++)); do sleep 600 & done
        cd "$2"
        env HOME="$2/home" XDG_CONFIG_HOME="$2/config" XDG_DATA_HOME="$2/data" XDG_CACHE_HOME="$2/cache" \
            XDG_RUNTIME_DIR="$2/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$2/runtime/no-bus" \
            APPDATA="$2/config" LOCALAPPDATA="$2/data" HALVEX_SYSTEMCTL=/bin/true HALVEX_SHELL=browser \
            HALVEX_SIDECAR_PORT="$3" "$4" >"$2/stdout" 2>"$2/stderr" </dev/null &
        wait $!' ns "$IDLE" "$dir" "$(free_port)" "$HALVEX_BIN" &
    ns_pid=$!
    local url="" halvex="" sidecar="" init=""
    for _ in $(seq 1 3000); do  # filling the namespace takes a while on a busy machine
        url=$(grep -o 'http://127.0.0.1:[0-9]*/#token=[A-Za-z0-9_-]*' "$dir/stdout" 2>/dev/null | head -1 || true)
        [ -n "$url" ] && break
        sleep 0.1
    done
    [ -n "$url" ] || { echo "halvex did not print its dashboard address" >&2; cleanup; return 1; }
    init=$(pgrep -P "$ns_pid" | head -1 || true)
    halvex=$(child_named "$init" halvex)
    [ -n "$halvex" ] || { echo "halvex not found in the namespace" >&2; cleanup; return 1; }
    if [ "$PAGE" = 1 ]; then
        setsid chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir="$dir/chrome" \
            "$url" >"$dir/chrome.log" 2>&1 </dev/null &
        chrome_pgid=$!
    fi
    sleep "$SETTLE"
    sidecar=$(child_named "$halvex" Tarnvel)
    local processes
    processes=$(ls "/proc/$halvex/root/proc" 2>/dev/null | grep -c '^[0-9]' || true)
    sample "$halvex" $sidecar >"$dir/t0"
    sleep "$WINDOW"
    sample "$halvex" $sidecar >"$dir/t1"
    kill -TERM "$halvex" 2>/dev/null || true
    sleep 1
    cleanup
    python3 - "$dir/t0" "$dir/t1" "$WINDOW" "$(getconf CLK_TCK)" "$processes" "$run" <<'EOF' >"$tmp/result$run"
import sys, json
def read(path):
    rows = {}
    for line in open(path):
        pid, tid, name, ticks, ns = line.split()
        rows[(pid, tid)] = (name, int(ticks), int(ns))
    return rows
t0, t1 = read(sys.argv[1]), read(sys.argv[2])
window, hz = float(sys.argv[3]), float(sys.argv[4])
pct = lambda ticks: ticks / hz / window * 100.0
out = {"processes": int(sys.argv[5]), "proc": {}, "threads": {}}
names = {}
for (pid, tid), (name, ticks, ns) in t1.items():
    if tid == "total":
        names[pid] = name
for (pid, tid), (name, ticks, ns) in t1.items():
    before = t0.get((pid, tid), (name, 0, 0))
    d_ticks, d_ns = ticks - before[1], ns - before[2]
    proc = names[pid]
    if tid == "total":
        out["proc"][proc] = [pct(d_ticks), 0.0]
        continue
    key = proc + "/" + name
    cur = out["threads"].setdefault(key, [0.0, 0.0, 0])
    cur[0] += pct(d_ticks); cur[1] += d_ns / 1e9 / window * 100.0; cur[2] += 1
# The run time of a process is that of its live threads (schedstat is kept per thread); what
# threads that ended during the window used shows only in the process's utime+stime.
for proc, totals in out["proc"].items():
    live = [v for k, v in out["threads"].items() if k.startswith(proc + "/")]
    totals[1] = sum(v[1] for v in live)
    rest = totals[0] - sum(v[0] for v in live)
    if abs(rest) > 1e-9:
        out["threads"][proc + "/(ended threads, rounding)"] = [rest, 0.0, 0]
print(json.dumps(out))
EOF
    local total
    total=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print("%.3f" % sum(v[0] for v in r["proc"].values()))' "$tmp/result$run")
    echo "run $run: $processes processes in the namespace; halvex + Tarnvel $total % of one core"
}

for run in $(seq 1 "$RUNS"); do one_run "$run"; done

python3 - "$tmp" "$RUNS" "$WINDOW" "$PAGE" <<'EOF'
import json, statistics, sys
tmp, runs, window, page = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
results = [json.load(open(f"{tmp}/result{i}")) for i in range(1, runs + 1)]
med = lambda xs: statistics.median(xs) if xs else 0.0
print(f"\nmedian of {runs} runs, {window} s windows, {'one page open' if page else 'no page open'}, "
      f"~{int(med([r['processes'] for r in results]))} processes; % of one core: utime+stime (schedstat run time)")
total = [sum(v[0] for v in r["proc"].values()) for r in results]
total_run = [sum(v[1] for v in r["proc"].values()) for r in results]
print(f"  {'halvex + Tarnvel':<40} {med(total):7.3f} ({med(total_run):.3f})   runs: " + " ".join(f"{t:.3f}" for t in total))
for proc in ("halvex", "Tarnvel"):
    vals = [r["proc"].get(proc, [0.0, 0.0]) for r in results]
    print(f"  {proc:<40} {med([v[0] for v in vals]):7.3f} ({med([v[1] for v in vals]):.3f})")
    keys = sorted({k for r in results for k in r["threads"] if k.startswith(proc + "/")})
    rows = []
    for k in keys:
        vals = [r["threads"].get(k, [0.0, 0.0, 0]) for r in results]
        rows.append((med([v[1] for v in vals]), med([v[0] for v in vals]), k, max(v[2] for v in vals)))
    for run_pct, tick_pct, k, count in sorted(rows, reverse=True):
        label = k.split("/", 1)[1] + (f" x{count}" if count > 1 else "")
        print(f"    {label:<38} {tick_pct:7.3f} ({run_pct:.3f})")
EOF
