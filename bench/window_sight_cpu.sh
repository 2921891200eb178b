#!/usr/bin/env bash
# The native window's cost in each state a user leaves it in: shown on the overview, minimised,
# restored, and closed to the tray. Runs on a private Xvfb display with a small window manager
# (so that minimising means something), the program with a private HOME/XDG tree; prints the
# % of one core of the web engine's processes and of halvex + Tarnvel, the median of the runs.
# CPU time from /proc, not wall-clock, so other load shifts the figures far less than timings.
# The Conflict Guard looks at an empty process list (see cpu_bench_common.sh).
#
#   bench/window_sight_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]        (defaults: build 30 3)
#
# Needs, for the bench only: Xvfb, openbox, xdotool, wmctrl.
set -euo pipefail

BUILD_DIR=${1:-build}
WINDOW=${2:-30}
RUNS=${3:-3}
for tool in Xvfb openbox xdotool wmctrl; do
    command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install xvfb openbox xdotool wmctrl" >&2; exit 2; }
done
. "$(dirname "$0")/cpu_bench_common.sh"
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
CLK_TCK=$(getconf CLK_TCK)

# % of one core of the web engine's processes and of the rest of the tree over the window.
measure() {  # root pid -> "web rest"
    local members web=() rest=() pid comm w0 r0 w1 r1
    members=$(tree_of "$1")
    for pid in $members; do
        comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
        case $comm in WebKit*) web+=("$pid") ;; *) rest+=("$pid") ;; esac
    done
    w0=$(ticks_of "${web[@]}"); r0=$(ticks_of "${rest[@]}")
    sleep "$WINDOW"
    w1=$(ticks_of "${web[@]}"); r1=$(ticks_of "${rest[@]}")
    awk -v w=$(( w1 - w0 )) -v r=$(( r1 - r0 )) -v hz="$CLK_TCK" -v s="$WINDOW" \
        'BEGIN { printf "%.2f %.2f\n", w / hz / s * 100, r / hz / s * 100 }'
}

states=(shown minimised restored tray)
declare -A results
for run in $(seq 1 "$RUNS"); do
    dir="$tmp/run$run"; mkdir -p "$dir"
    Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$dir/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$dir/display")"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    env $(private_env "$dir") "$HALVEX_BIN" >"$dir/out" 2>"$dir/err" </dev/null &
    halvex=$!
    pids+=($halvex)
    wid=""
    for _ in $(seq 1200); do
        wid=$(wmctrl -lp 2>/dev/null | awk -v p="$halvex" '$3 == p {print $1; exit}' || true)
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || { echo "run $run: no window appeared" >&2; cat "$dir/err" >&2; exit 1; }
    sleep 20  # start-up, the reveal, first cycles and the start-up inventory are not the steady state

    results[shown,$run]=$(measure "$halvex")
    [ -n "${BENCH_DEBUG:-}" ] && ps -o pid,ppid,stat,comm --ppid "$halvex" >&2
    xdotool windowminimize "$wid"; sleep 3
    results[minimised,$run]=$(measure "$halvex")
    wmctrl -i -a "$wid"; sleep 3
    results[restored,$run]=$(measure "$halvex")
    wmctrl -i -c "$wid"; sleep 3     # closing hides the window to the tray
    results[tray,$run]=$(measure "$halvex")

    kill -TERM "$halvex" 2>/dev/null || true
    wait "$halvex" 2>/dev/null || true
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
    for state in "${states[@]}"; do echo "run $run $state: web ${results[$state,$run]% *} %, halvex+Tarnvel ${results[$state,$run]#* } %"; done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '\n%-10s %16s %18s   (%% of one core, median of %s runs of %s s)\n' state "web engine" "halvex+Tarnvel" "$RUNS" "$WINDOW"
for state in "${states[@]}"; do
    web=$(for run in $(seq 1 "$RUNS"); do r=${results[$state,$run]}; echo "${r% *}"; done | median)
    rest=$(for run in $(seq 1 "$RUNS"); do r=${results[$state,$run]}; echo "${r#* }"; done | median)
    printf '%-10s %16s %18s\n' "$state" "$web" "$rest"
done
