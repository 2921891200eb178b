#!/usr/bin/env bash
# Whole-process CPU time (and resident memory) of halvex with the browser host, measured over
# a window at each poll rate. The program runs with a private HOME/XDG tree, a free sidecar
# port, and the Conflict Guard on an empty process list with a systemctl stand-in: nothing
# outside a temporary folder is touched.
#
#   bench/process_cpu.sh [BUILD_DIR] [SECONDS] [RATE_MS...]     (defaults: build 60 1000 200)
set -euo pipefail

BUILD_DIR=${1:-build}
SECONDS_WINDOW=${2:-60}
shift $(( $# > 2 ? 2 : $# )) || true
RATES=("$@")
[ ${#RATES[@]} -eq 0 ] && RATES=(1000 200)
HALVEX_BIN=$(realpath "$BUILD_DIR/halvex")
CLK_TCK=$(getconf CLK_TCK)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The sidecar child of a pid (its stat names it "(Tarnvel)"), or nothing.
sidecar_of() {
    local stat
    for stat in /proc/[0-9]*/stat; do
        awk -v parent="$1" '$2 == "(Tarnvel)" && $4 == parent {print $1}' "$stat" 2>/dev/null
    done | head -1
}
sidecar_ticks() { [ -n "$1" ] && [ -r "/proc/$1/stat" ] && cpu_ticks "$1" || echo 0; }

for rate in "${RATES[@]}"; do
    tmp=$(mktemp -d)
    mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/empty-proc"
    mkdir -p -m 700 "$tmp/runtime"
    (
        cd "$tmp"
        exec env HOME="$tmp/home" APPDATA="$tmp/config" LOCALAPPDATA="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
            XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" HALVEX_SHELL=browser \
            XDG_RUNTIME_DIR="$tmp/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/runtime/no-bus" \
            HALVEX_SYSTEMCTL=/bin/true HALVEX_PROC_ROOT="$tmp/empty-proc" \
            HALVEX_SIDECAR_PORT="$(free_port)" "$HALVEX_BIN" >"$tmp/stdout" 2>"$tmp/stderr"
    ) &
    pid=$!
    url=""
    for _ in $(seq 1 200); do
        url=$(grep -o 'http://127.0.0.1:[0-9]*/#token=[A-Za-z0-9_-]*' "$tmp/stdout" 2>/dev/null | head -1 || true)
        [ -n "$url" ] && break
        sleep 0.05
    done
    if [ -z "$url" ]; then
        echo "halvex did not print its dashboard address" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    base=${url%%/#token=*}
    token=${url##*#token=}
    set_reply=$(curl -s -H "X-Halvex-Token: $token" -H 'Content-Type: application/json' \
        -d "{\"cmd\":\"set_poll_rate\",\"args\":{\"rateMs\":$rate}}" "$base/__shell/invoke")
    # Count the events that arrive during the window.
    curl -s -N "$base/__shell/events?token=$token" >"$tmp/events" &
    events_pid=$!
    sleep 3  # first cycle and the start-up inventory are not part of the steady state
    lines0=$(grep -c '"event":"telemetry-update"' "$tmp/events" || true)
    sidecar=$(sidecar_of "$pid")
    t0=$(cpu_ticks "$pid"); s0=$(sidecar_ticks "$sidecar")
    sleep "$SECONDS_WINDOW"
    t1=$(cpu_ticks "$pid"); s1=$(sidecar_ticks "$sidecar")
    lines1=$(grep -c '"event":"telemetry-update"' "$tmp/events" || true)
    latest=$(curl -s -H "X-Halvex-Token: $token" -H 'Content-Type: application/json' \
        -d '{"cmd":"get_latest_telemetry"}' "$base/__shell/invoke")
    rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
    kill "$events_pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    cpu_ms=$(( (t1 - t0) * 1000 / CLK_TCK ))
    sidecar_ms=$(( (s1 - s0) * 1000 / CLK_TCK ))
    cycles=$(( lines1 - lines0 ))
    awk -v rate="$rate" -v secs="$SECONDS_WINDOW" -v ms="$cpu_ms" -v cycles="$cycles" -v rss="$rss_kb" \
        -v threads="$threads" -v reply="$set_reply" -v sms="$sidecar_ms" -v spid="${sidecar:-none}" 'BEGIN {
        pct = ms / (secs * 1000) * 100
        per = cycles > 0 ? ms / cycles : 0
        printf "poll %5d ms: set_poll_rate -> %s; %d s window: CPU %d ms = %.3f %% of one core; %d events (%.2f ms CPU per cycle); RSS %d KiB; %d threads\n", rate, reply, secs, ms, pct, cycles, per, rss, threads
        printf "  sidecar (pid %s): CPU %d ms; halvex + sidecar: %d ms = %.3f %% of one core\n", spid, sms, ms + sms, (ms + sms) / (secs * 1000) * 100
    }'
    # What this machine delivered, from the last snapshot.
    printf '%s' "$latest" | python3 -c '
import json, sys
s = json.load(sys.stdin).get("ok") or {}
c, m, n = s.get("cpu", {}), s.get("memory", {}), s.get("network", {})
print("  last snapshot: %s | cpu %s: load %s %%, %s GHz, %s cores / %s threads, temp %s | memory %s of %s bytes (%s %%) | network %s: down %s KB/s, up %s KB/s | uptime %s s | bios %s / %s" % (
    s.get("timestamp"), c.get("brand"), c.get("total_load"), c.get("frequency_ghz"), c.get("physical_cores"),
    c.get("logical_threads"), c.get("temperature_c"), m.get("used_bytes"), m.get("total_bytes"), m.get("used_pct"),
    n.get("primary_interface"), n.get("download_kb_s"), n.get("upload_kb_s"), s.get("uptime_seconds"),
    c.get("bios_version"), c.get("bios_vendor")))
for v in s.get("storage", []):
    print("  volume %s (%s): %s of %s GB (%s %%) on %s [%s]" % (v["mount"], v["name"], v["used_gb"], v["total_gb"], v["use_pct"], v["physical_device"], v["bus_type"]))
for d in s.get("physical_disks", []):
    print("  disk %s: %s, %s, %s GB, health %s, partitions %s" % (d["id"], d["name"], d["bus_type"], d["size_gb"], d["health_pct"], d["partitions"]))
' || true
    rm -rf "$tmp"
done
