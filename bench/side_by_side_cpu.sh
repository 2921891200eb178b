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
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    sleep 1
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# Every process of a tree: the pid and its descendants, from the parent field of /proc/*/stat.
tree_of() {
    awk -v root="$1" '
        FNR == 1 { line = $0; sub(/.*\) /, "", line); split(line, f, " "); split(FILENAME, p, "/"); parent[p[3]] = f[2] }
        END { keep[root] = 1; changed = 1
              while (changed) { changed = 0; for (c in parent) if (!(c in keep) && (parent[c] in keep)) { keep[c] = 1; changed = 1 } }
              for (k in keep) print k }' /proc/[0-9]*/stat 2>/dev/null
}
# utime + stime of a set of pids, in clock ticks.
ticks_of() {
    local total=0 pid line
    for pid in "$@"; do
        line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
        line=${line##*) }
        set -- $line
        total=$(( total + ${12} + ${13} ))
    done
    echo "$total"
}

private_env() {
    local dir=$1
    mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache"
    echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
        APPDATA="$dir/config" LOCALAPPDATA="$dir/data" HALVEX_SYSTEMCTL=/bin/true HALVEX_SIDECAR_PORT="$(free_port)"
}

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
