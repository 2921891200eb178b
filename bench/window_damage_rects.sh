#!/usr/bin/env bash
# Where the shown window is drawn, rectangle by rectangle, on the overview: the X server's own
# account (DAMAGE extension) of what the program drew into its window over a time window. The web
# view paints in software here and hands each painted frame to the window as the rectangles it
# repainted; when a frame has more than ten dirty rectangles, or they cover more than a quarter of
# the box around them all, the web engine paints that whole box instead, which is what this shows.
# So it says where each update repaints, which window_paint_frames.sh (the size of each frame's
# bitmap, always that whole box) cannot. Same private display, program and empty process list as
# window_sight_cpu.sh; also prints the web engine's and the whole tree's % of one core.
#
#   bench/window_damage_rects.sh [BUILD_DIR] [SECONDS] [RECTS_FILE]      (defaults: build 10)
#
# RECTS_FILE, if given, receives one line per rectangle: time, x, y, width, height (window pixels).
# Needs, for the bench only: Xvfb, openbox, xdotool, wmctrl, a C compiler and libxdamage-dev.
set -euo pipefail

BUILD_DIR=${1:-build}
WINDOW=${2:-10}
RECTS=${3:-}
. "$(dirname "$0")/cpu_bench_common.sh"
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
. "$(dirname "$0")/window_bench_common.sh"
CLK_TCK=$(getconf CLK_TCK)
cc -O2 -o "$tmp/x_damage_watch" "$(dirname "$0")/x_damage_watch.c" -lX11 -lXdamage ||
    { echo "needs a C compiler and libxdamage-dev" >&2; exit 2; }

start_window_run "$tmp/run"
sleep 20  # start-up, the reveal and the first cycles are not the steady state

members=$(tree_of "$halvex")
web=()
for pid in $members; do
    case $(cat "/proc/$pid/comm" 2>/dev/null || true) in WebKit*) web+=("$pid") ;; esac
done
w0=$(ticks_of "${web[@]}"); a0=$(ticks_of $members)
timeout -s INT "$WINDOW" "$tmp/x_damage_watch" "$wid" >"$tmp/rects" || true
w1=$(ticks_of "${web[@]}"); a1=$(ticks_of $members)
stop_window_run

[ -n "$RECTS" ] && cp "$tmp/rects" "$RECTS"
awk -v s="$WINDOW" -v w=$(( w1 - w0 )) -v a=$(( a1 - a0 )) -v hz="$CLK_TCK" '
    { n++; px += $4 * $5 }
    END { printf "rectangles/s %.1f   pixels/s %.0f   web engine %.2f %%   whole tree %.2f %% of one core (%d rectangles in %s s)\n",
                 n / s, px / s, w / hz / s * 100, a / hz / s * 100, n, s }' "$tmp/rects"
echo "most frequent rectangles (count, x y width height):"
awk '{ print $2, $3, $4, $5 }' "$tmp/rects" | sort | uniq -c | sort -rn | head -8
