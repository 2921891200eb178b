# Shared by the benches that watch where a window is drawn (sourced after cpu_bench_common.sh):
# builds the DAMAGE watcher and measures one window of drawing.

cc -O2 -o "$tmp/x_damage_watch" "$(dirname "${BASH_SOURCE[0]}")/x_damage_watch.c" -lX11 -lXdamage ||
    { echo "needs a C compiler and libxdamage-dev" >&2; exit 2; }

# watch_damage ROOT_PID WINDOW_ID SECONDS: writes the drawn rectangles to $tmp/rects and prints
# them summed up, with the % of one core of the web engine's processes under ROOT_PID and of all.
watch_damage() {
    local root=$1 window=$2 seconds=$3 members pid web=() w0 a0 w1 a1
    members=$(tree_of "$root")
    for pid in $members; do
        case $(cat "/proc/$pid/comm" 2>/dev/null || true) in WebKit*) web+=("$pid") ;; esac
    done
    w0=$(ticks_of "${web[@]}"); a0=$(ticks_of $members)
    timeout -s INT "$seconds" "$tmp/x_damage_watch" "$window" >"$tmp/rects" || true
    w1=$(ticks_of "${web[@]}"); a1=$(ticks_of $members)
    awk -v s="$seconds" -v w=$(( w1 - w0 )) -v a=$(( a1 - a0 )) -v hz="$(getconf CLK_TCK)" '
        { n++; px += $4 * $5 }
        END { printf "rectangles/s %.1f   pixels/s %.0f   web engine %.2f %%   all %.2f %% of one core (%d rectangles in %s s)\n",
                     n / s, px / s, w / hz / s * 100, a / hz / s * 100, n, s }' "$tmp/rects"
    echo "most frequent rectangles (count, x y width height):"
    awk '{ print $2, $3, $4, $5 }' "$tmp/rects" | sort | uniq -c | sort -rn | head -8
}
