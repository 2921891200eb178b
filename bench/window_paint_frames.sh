#!/usr/bin/env bash
# What the shown window's web process paints, frame by frame, on the overview: without GPU
# compositing each painted frame is handed to the UI process as a fresh shared bitmap the size of
# the frame's dirty bounds (4 bytes a pixel), so the sizes of those bitmaps say how much of the
# view each frame repainted. Counts them over a window (the system calls that size each bitmap,
# traced on the web process) and prints frames per second, frames of more than 1 MB (a large part
# of the view) per second, MB per second, and the most frequent sizes. Far steadier than CPU time
# under load: it counts what is painted, not how long it took. Same private display, program and
# empty process list as window_sight_cpu.sh. A bitmap is the box around all of a frame's dirty
# rectangles, also when the engine painted only those rectangles: window_damage_rects.sh shows which.
#
#   bench/window_paint_frames.sh [BUILD_DIR] [SECONDS] [TIMELINE_FILE]      (defaults: build 5)
#
# TIMELINE_FILE, if given, receives one line per frame: time of day and bitmap bytes.
# Needs, for the bench only: Xvfb, openbox, xdotool, wmctrl, strace.
set -euo pipefail

BUILD_DIR=${1:-build}
WINDOW=${2:-5}
TIMELINE=${3:-}
command -v strace >/dev/null || { echo "needs strace: apt-get install strace" >&2; exit 2; }
. "$(dirname "$0")/cpu_bench_common.sh"
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
. "$(dirname "$0")/window_bench_common.sh"

start_window_run "$tmp/run"
sleep 20  # start-up, the reveal and the first cycles are not the steady state

web=""
for pid in $(tree_of "$halvex"); do
    case $(cat "/proc/$pid/comm" 2>/dev/null || true) in WebKitWebProc*) web=$pid ;; esac
done
[ -n "$web" ] || { echo "no web process under $halvex" >&2; exit 1; }

timeout -s INT "$WINDOW" strace -f -tt -e trace=ftruncate -o "$tmp/trace" -p "$web" 2>/dev/null || true
stop_window_run

awk '/ftruncate\(/ && match($0, /, [0-9]+\)/) { print $2, substr($0, RSTART + 2, RLENGTH - 3) }' "$tmp/trace" >"$tmp/frames"
[ -n "$TIMELINE" ] && cp "$tmp/frames" "$TIMELINE"
awk -v s="$WINDOW" '{ n++; bytes += $2; if ($2 > 1000000) big++ }
    END { printf "frames/s %.1f   frames > 1 MB/s %.1f   MB/s %.1f   (%d frames in %s s)\n", n / s, big / s, bytes / 1e6 / s, n, s }' "$tmp/frames"
echo "most frequent bitmap sizes (count, bytes):"
awk '{ print $2 }' "$tmp/frames" | sort -n | uniq -c | sort -rn | head -8
