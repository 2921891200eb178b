#!/usr/bin/env bash
# Whole-process CPU time and resident memory of bin/Tarnvel at its 1000 ms interval, over a
# window (default 60 s), on this machine's own sensors (read only: no command is sent) and on
# the desktop fixture tree; plus the time of one GET /data.json. Nothing outside a temporary
# folder is written; the tree is served on a free loopback port.
#
#   bench/tarnvel_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

BUILD_DIR=${1:-build}
WINDOW=${2:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARNVEL=$(realpath "$BUILD_DIR/bin/Tarnvel")
CLK_TCK=$(getconf CLK_TCK)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {
    local label=$1; shift
    local tmp port pid t0 t1 lines rss
    tmp=$(mktemp -d)
    port=$(free_port)
    mkfifo "$tmp/in"
    env "$@" HALVEX_SIDECAR_PORT="$port" "$TARNVEL" <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    # Held open for writing (fd 9, opened after the start so the sidecar does not inherit it):
    # the sidecar sees no end of input during the window.
    exec 9>"$tmp/in"
    sleep 2
    t0=$(cpu_ticks "$pid")
    sleep "$WINDOW"
    t1=$(cpu_ticks "$pid")
    lines=$(wc -l <"$tmp/out")
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    local request
    request=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/data.json")
    exec 9>&-  # end of input: the sidecar leaves
    wait "$pid" || true
    awk -v l="$label" -v t=$((t1 - t0)) -v hz="$CLK_TCK" -v w="$WINDOW" -v n="$lines" -v rss="$rss" -v req="$request" \
        'BEGIN { printf "%-22s cpu %.3f s over %d s = %.4f %% of one core; %d lines; RSS %d KiB; GET /data.json %.2f ms\n",
                 l, t / hz, w, 100 * t / hz / w, n, rss, req * 1000 }'
    rm -rf "$tmp"
}

measure "this machine" TARNVEL_NVML_LIBRARY=libnvidia-ml.so.1
fixture=$(mktemp -d)
cp -a "$ROOT/tests/fixtures/sidecar/desktop" "$fixture/"
measure "desktop fixture" TARNVEL_SYSFS_ROOT="$fixture/desktop/sys" TARNVEL_PROC_ROOT="$fixture/desktop/proc" \
    TARNVEL_NVML_LIBRARY=none
rm -rf "$fixture"
