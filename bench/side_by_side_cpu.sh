#!/usr/bin/env bash
# One run, side by side: the window mode (under Xvfb when there is no display), the browser
# host, and btop and htop when installed, each measured as % of one core from the CPU time
# /proc gives for its whole process tree (children such as the web engine and the sidecar
# included) over the same window. CPU time, not wall-clock: other load on the machine shifts
# the figures far less than it would shift timings.
#
#   bench/side_by_side_cpu.sh [BUILD_DIR] [SECONDS]        (defaults: build 60)
set -euo pipefail

BUILD_DIR=${1:-build}
WINDOW=${2:-60}
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
CLK_TCK=$(getconf CLK_TCK)

. "$(dirname "$0")/cpu_bench_common.sh"

declare -A started
start() {  # name, command...
    local name=$1; shift
    ( exec "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null ) &
    started[$name]=$!
    pids+=($!)
}

mkdir -p "$tmp/window" "$tmp/browser"
if [ -n "${DISPLAY:-}" ]; then
    start window env $(private_env "$tmp/window") "$HALVEX_BIN"
elif command -v xvfb-run >/dev/null; then
    start window env $(private_env "$tmp/window") xvfb-run -a -s "-screen 0 1600x1000x24" "$HALVEX_BIN"
else
    echo "window mode: skipped (no display and no xvfb-run)"
fi
start browser env $(private_env "$tmp/browser") HALVEX_SHELL=browser "$HALVEX_BIN"
command -v btop >/dev/null && start btop script -qfc "btop" /dev/null
command -v htop >/dev/null && start htop script -qfc "htop" /dev/null

sleep 20  # start-up, first cycles and the start-up inventory are not part of the steady state
declare -A t0 members
for name in "${!started[@]}"; do
    members[$name]=$(tree_of "${started[$name]}" | tr '\n' ' ')
    t0[$name]=$(ticks_of ${members[$name]})
done
sleep "$WINDOW"
printf '%-10s %10s  %s\n' "what" "% of core" "processes"
for name in window browser btop htop; do
    [ -n "${started[$name]:-}" ] || { printf '%-10s %10s\n' "$name" "not run"; continue; }
    t1=$(ticks_of ${members[$name]})
    awk -v n="$name" -v d=$(( t1 - t0[$name] )) -v hz="$CLK_TCK" -v w="$WINDOW" -v m="${members[$name]}" \
        'BEGIN { printf "%-10s %10.2f  %s\n", n, d / hz / w * 100, m }'
done
