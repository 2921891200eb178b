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
. "$(dirname "$0")/damage_common.sh"

start_window_run "$tmp/run"
sleep 20  # start-up, the reveal and the first cycles are not the steady state

watch_damage "$halvex" "$wid" "$WINDOW"
stop_window_run

if [ -n "$RECTS" ]; then cp "$tmp/rects" "$RECTS"; fi
