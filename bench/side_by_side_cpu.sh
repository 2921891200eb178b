#!/usr/bin/env bash
# One run, side by side: the window mode (under Xvfb when there is no display), the browser
# host, and btop (at its default 2 s and at 1 s) and htop when installed, each measured as % of
# one core from the CPU time /proc gives for its whole process tree (children such as the web
# engine and the sidecar included) over the same window. CPU time, not wall-clock: other load
# on the machine shifts the figures far less than it would shift timings.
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

# A private display of our own (not xvfb-run, whose server outlives a terminated xvfb-run): its
# pid is in pids, so the clean-up at exit ends it with everything else.
window_display=${DISPLAY:-}
if [ -z "$window_display" ] && command -v Xvfb >/dev/null; then
    start_private_display "$tmp/display"
    [ -s "$tmp/display" ] && window_display=":$(cat "$tmp/display")"
fi

mkdir -p "$tmp/window" "$tmp/browser"
if [ -n "$window_display" ]; then
    start window env DISPLAY="$window_display" $(private_env "$tmp/window") "$HALVEX_BIN"
else
    echo "window mode: skipped (no display and no Xvfb)"
fi
start browser env $(private_env "$tmp/browser") HALVEX_SHELL=browser "$HALVEX_BIN"
# Terminal monitors get a pseudo-terminal of a usual size: without one btop ends at once.
# script(1) outlasts SIGTERM and is ended by the clean-up's SIGKILL: not reported as a failed job.
terminal() {  # name, command, environment...
    local name=$1 command=$2; shift 2
    start "$name" env TERM=xterm-256color "$@" script -qfc "stty cols 160 rows 50; exec $command" /dev/null
    disown "${started[$name]}"
}
command -v btop >/dev/null && terminal btop btop
command -v htop >/dev/null && terminal htop htop
# btop again at the program's own refresh of once a second (btop's own default is every 2 s),
# from a private configuration.
if command -v btop >/dev/null; then
    mkdir -p "$tmp/btop-1s/btop"
    printf 'update_ms = 1000\n' >"$tmp/btop-1s/btop/btop.conf"
    terminal btop-1s btop XDG_CONFIG_HOME="$tmp/btop-1s"
fi

sleep 20  # start-up, first cycles and the start-up inventory are not part of the steady state
declare -A t0 members
for name in "${!started[@]}"; do
    kill -0 "${started[$name]}" 2>/dev/null || { echo "$name ended before the measurement: $(tail -c 300 "$tmp/$name.err")" >&2; exit 1; }
    members[$name]=$(tree_of "${started[$name]}" | tr '\n' ' ')
    t0[$name]=$(ticks_of ${members[$name]})
done
sleep "$WINDOW"
printf '%-10s %10s  %s\n' "what" "% of core" "processes"
for name in window browser btop btop-1s htop; do
    [ -n "${started[$name]:-}" ] || { printf '%-10s %10s\n' "$name" "not run"; continue; }
    t1=$(ticks_of ${members[$name]})
    awk -v n="$name" -v d=$(( t1 - t0[$name] )) -v hz="$CLK_TCK" -v w="$WINDOW" -v m="${members[$name]}" \
        'BEGIN { printf "%-10s %10.2f  %s\n", n, d / hz / w * 100, m }'
done
