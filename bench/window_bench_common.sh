# Shared by the native-window benches (sourced after cpu_bench_common.sh, with HALVEX_BIN set):
# one run's private display with a small window manager (so that minimising means something)
# and the program on it with a private HOME/XDG tree.

for tool in Xvfb openbox xdotool wmctrl; do
    command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install xvfb openbox xdotool wmctrl" >&2; exit 2; }
done

# Starts the display, the window manager and the program for the run folder $1; sets halvex
# (the program's pid) and wid (its window).
start_window_run() {
    local dir=$1
    mkdir -p "$dir"
    start_private_display "$dir/display"
    [ -s "$dir/display" ] || { echo "$dir: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$dir/display")"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    # REDUCED_MOTION=1: the desktop asks for reduced motion (GTK's animations setting, which the
    # web view reports to the page as prefers-reduced-motion).
    if [ -n "${REDUCED_MOTION:-}" ]; then
        mkdir -p "$dir/config/gtk-3.0"
        printf '[Settings]\ngtk-enable-animations=false\n' >"$dir/config/gtk-3.0/settings.ini"
    fi
    env $(private_env "$dir") "$HALVEX_BIN" >"$dir/out" 2>"$dir/err" </dev/null &
    halvex=$!
    pids+=($halvex)
    wid=""
    for _ in $(seq 1200); do
        wid=$(wmctrl -lp 2>/dev/null | awk -v p="$halvex" '$3 == p {print $1; exit}' || true)
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || { echo "$dir: no window appeared" >&2; cat "$dir/err" >&2; exit 1; }
}

# Ends the program, then the display and window manager of the run.
stop_window_run() {
    kill -TERM "$halvex" 2>/dev/null || true
    wait "$halvex" 2>/dev/null || true
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
