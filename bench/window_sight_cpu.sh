#!/usr/bin/env bash
# The native window's cost in each state a user leaves it in: shown on the overview, minimised,
# restored, and closed (to the tray where there is one, else minimised). Runs on a private Xvfb display with a small window manager
# (so that minimising means something), the program with a private HOME/XDG tree; prints the
# % of one core of the web engine's processes and of halvex + Tarnvel, the median of the runs.
# CPU time from /proc, not wall-clock, so other load shifts the figures far less than timings.
# The Conflict Guard looks at an empty process list (see cpu_bench_common.sh).
#
#   bench/window_sight_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]        (defaults: build 30 3)
#   REDUCED_MOTION=1 bench/window_sight_cpu.sh …     the same with the desktop asking for reduced motion
#
# Needs, for the bench only: Xvfb, openbox, xdotool, wmctrl.
set -euo pipefail

BUILD_DIR=${1:-build}
WINDOW=${2:-30}
RUNS=${3:-3}
. "$(dirname "$0")/cpu_bench_common.sh"
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
. "$(dirname "$0")/window_bench_common.sh"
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
    start_window_run "$tmp/run$run"
    sleep 20  # start-up, the reveal, first cycles and the start-up inventory are not the steady state

    results[shown,$run]=$(measure "$halvex")
    [ -n "${BENCH_DEBUG:-}" ] && ps -o pid,ppid,stat,comm --ppid "$halvex" >&2
    xdotool windowminimize "$wid"; sleep 3
    results[minimised,$run]=$(measure "$halvex")
    wmctrl -i -a "$wid"; sleep 3
    results[restored,$run]=$(measure "$halvex")
    wmctrl -i -c "$wid"; sleep 3     # closing hides the window to the tray, or minimises it without one
    results[tray,$run]=$(measure "$halvex")

    stop_window_run
    for state in "${states[@]}"; do echo "run $run $state: web ${results[$state,$run]% *} %, halvex+Tarnvel ${results[$state,$run]#* } %"; done
done

printf '\n%-10s %16s %18s   (%% of one core, median of %s runs of %s s)\n' state "web engine" "halvex+Tarnvel" "$RUNS" "$WINDOW"
for state in "${states[@]}"; do
    web=$(for run in $(seq 1 "$RUNS"); do r=${results[$state,$run]}; echo "${r% *}"; done | median)
    rest=$(for run in $(seq 1 "$RUNS"); do r=${results[$state,$run]}; echo "${r#* }"; done | median)
    printf '%-10s %16s %18s\n' "$state" "$web" "$rest"
done
