#!/usr/bin/env bash
# What catching up costs the web engine. While the window is minimised its feed readings are
# held and reach the page as one script once 300 are held (or when the window is shown again:
# the shown page's own drawing, about a core, hides that cost, so the bench leaves it out). At
# the fastest poll (200 ms) the 300 take a minute; the bench samples the web engine's CPU ticks
# every second while minimised and prints those of the seconds around the release above the
# steady rate of the seconds before it.
# Same set-up as window_sight_cpu.sh: private Xvfb + openbox, private HOME/XDG tree, an empty
# process list for the Conflict Guard; CPU time from /proc, not wall-clock.
#
#   bench/window_catchup_cpu.sh [BUILD_DIR] [RUNS]        (defaults: build 3)
#
# Needs, for the bench only: Xvfb, openbox, xdotool, wmctrl.
set -euo pipefail

BUILD_DIR=${1:-build}
RUNS=${2:-3}
. "$(dirname "$0")/cpu_bench_common.sh"
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
. "$(dirname "$0")/window_bench_common.sh"
CLK_TCK=$(getconf CLK_TCK)
POLL_MS=200
SETTLE_S=5      # the first seconds after minimising are not the steady state
STEADY_S=45     # then seconds that are certainly before the release of 300
RELEASE_S=30    # seconds sampled after that, the release among them

web_pids() {
    local pid comm
    for pid in $(tree_of "$1"); do
        comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
        case $comm in WebKit*) echo "$pid" ;; esac
    done
}

# The web engine's ticks in each of the next N seconds, one figure per line.
per_second() {  # seconds pid...
    local n=$1 prev cur
    shift
    prev=$(ticks_of "$@")
    for _ in $(seq "$n"); do
        sleep 1
        cur=$(ticks_of "$@")
        echo $(( cur - prev ))
        prev=$cur
    done
}

sum() { awk '{ s += $1 } END { print s + 0 }'; }
secs() { awk -v t="$1" -v hz="$CLK_TCK" 'BEGIN { printf "%.2f", t / hz }'; }

declare -A results
for run in $(seq 1 "$RUNS"); do
    dir="$tmp/run$run"
    mkdir -p "$dir/config/Halvex"
    printf '{"poll_rate": %s}\n' "$POLL_MS" >"$dir/config/Halvex/settings.json"
    start_window_run "$dir"
    sleep 20  # start-up, the reveal, the poll rate from the settings file
    web=$(web_pids "$halvex")

    # Minimised: the steady rate, then the seconds around the release of 300 held readings.
    xdotool windowminimize "$wid"
    sleep "$SETTLE_S"
    per_second "$STEADY_S" $web >"$dir/steady"
    per_second "$RELEASE_S" $web >"$dir/release"
    steady=$(sum <"$dir/steady")
    released=$(sum <"$dir/release")
    peak=$(sort -g "$dir/release" | tail -1)
    batch=$(awk -v r="$released" -v s="$steady" -v a="$STEADY_S" -v b="$RELEASE_S" 'BEGIN { printf "%d", r - s / a * b }')
    [ -n "${BENCH_DEBUG:-}" ] && echo "steady: $(tr '\n' ' ' <"$dir/steady")| release: $(tr '\n' ' ' <"$dir/release")" >&2

    stop_window_run
    results[batch,$run]=$(secs "$batch")
    echo "run $run: minimised steady $(secs "$steady") s CPU over ${STEADY_S} s; release window $(secs "$released") s" \
         "over ${RELEASE_S} s (busiest second $peak ticks) -> batch of 300 ~ ${results[batch,$run]} s; load $(cut -d' ' -f1-3 /proc/loadavg)"
done

printf '\nweb engine CPU seconds for the release of 300 held readings (poll %s ms), median of %s runs: %s\n' \
    "$POLL_MS" "$RUNS" "$(for r in $(seq 1 "$RUNS"); do echo "${results[batch,$r]}"; done | median)"
