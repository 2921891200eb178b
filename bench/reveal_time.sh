#!/usr/bin/env bash
# Time from the start of halvex (window host, on a private Xvfb display) to the main window's
# reveal (mapped), over a few runs. The program runs with a private HOME/XDG tree and a free
# sidecar port; nothing outside a temporary folder is touched.
#
#   bench/reveal_time.sh [BUILD_DIR] [RUNS]     (defaults: build 5)
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
TITLE="Halvex — Hardware Telemetry Monitor"
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null || { echo "needs Xvfb and xwininfo"; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
now_ms() { date +%s%3N; }

tmp=$(mktemp -d)
exec 3> >(cat >"$tmp/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
display=":$(head -1 "$tmp/display")"

for run in $(seq "$RUNS"); do
    home="$tmp/run$run"; mkdir -p "$home/empty-proc"
    start=$(now_ms)
    env -i PATH="$PATH" DISPLAY="$display" HOME="$home" APPDATA="$home/config" LOCALAPPDATA="$home/data" \
        XDG_RUNTIME_DIR="$home" XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1 \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
        WEBKIT_DISABLE_COMPOSITING_MODE=1 HALVEX_SYSTEMCTL=/bin/true HALVEX_PROC_ROOT="$home/empty-proc" \
        HALVEX_SIDECAR_PORT="$(free_port)" "$HALVEX_BIN" >"$home/out" 2>&1 &
    pid=$!
    revealed=""
    for _ in $(seq 1000); do
        if DISPLAY="$display" xwininfo -name "$TITLE" 2>/dev/null | grep -q "IsViewable"; then revealed=$(now_ms); break; fi
        sleep 0.005
    done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    if [ -n "$revealed" ]; then echo "run $run: reveal after $((revealed - start)) ms"; else echo "run $run: no reveal"; fi
done
