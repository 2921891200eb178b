#!/usr/bin/env bash
# Two builds' shown windows at once, each on a private display of its own, measured over the same
# window of time: % of one core of the web process and of the rest of each program's tree (the
# program, its sidecar), then each web process's anonymous memory. Both share the machine's
# moment, so a change far smaller than the drift between two separate runs shows; run it a few
# times, and once with the builds swapped.
#
#   bench/window_pair_cpu.sh BUILD_A BUILD_B [SECONDS]        (default 60)
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 BUILD_A BUILD_B [SECONDS]" >&2; exit 2; }
WINDOW=${3:-60}
. "$(dirname "$0")/cpu_bench_common.sh"
command -v Xvfb >/dev/null || { echo "needs Xvfb" >&2; exit 2; }
CLK_TCK=$(getconf CLK_TCK)

declare -A program build
build[A]=$(realpath "$1/halvex")
build[B]=$(realpath "$2/halvex")
for side in A B; do
    start_private_display "$tmp/display-$side"
    [ -s "$tmp/display-$side" ] || { echo "Xvfb did not start" >&2; exit 1; }
    mkdir -p "$tmp/$side"
    env DISPLAY=":$(cat "$tmp/display-$side")" $(private_env "$tmp/$side") "${build[$side]}" \
        >"$tmp/$side.out" 2>"$tmp/$side.err" </dev/null &
    program[$side]=$!
    pids+=($!)
done

sleep 20  # start-up and the first cycles are not part of the steady state
declare -A web rest web0 rest0
for side in A B; do
    kill -0 "${program[$side]}" 2>/dev/null || { echo "$side ended: $(tail -c 300 "$tmp/$side.err")" >&2; exit 1; }
    for pid in $(tree_of "${program[$side]}"); do
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = WebKitWebProces ]; then web[$side]+="$pid "
        else rest[$side]+="$pid "; fi
    done
    web0[$side]=$(ticks_of ${web[$side]})
    rest0[$side]=$(ticks_of ${rest[$side]})
done
sleep "$WINDOW"
printf '%-6s %10s %10s %10s %14s\n' build "web %" "rest %" "total %" "web anon kB"
for side in A B; do
    w=$(( $(ticks_of ${web[$side]}) - web0[$side] ))
    r=$(( $(ticks_of ${rest[$side]}) - rest0[$side] ))
    anon=0
    for pid in ${web[$side]}; do
        anon=$(( anon + $(awk '/^Anonymous:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0) ))
    done
    awk -v s="$side ${build[$side]}" -v w="$w" -v r="$r" -v hz="$CLK_TCK" -v t="$WINDOW" -v a="$anon" \
        'BEGIN { printf "%-6s %10.2f %10.2f %10.2f %14d   %s\n", substr(s, 1, 1), w / hz / t * 100, r / hz / t * 100, (w + r) / hz / t * 100, a, substr(s, 3) }'
done
