#!/usr/bin/env bash
# What one update of the page repaints and costs, tried on page files without building the
# program: the page of a checkout (served as the page tests serve it) in a bare WebKitGTK view
# painted in software, one moving payload a second (page_damage_lab.py), on a private Xvfb. Prints
# the web engine's % of one core and the rectangles the X server saw drawn (as
# window_damage_rects.sh). Parts of an update can be switched off by name to see what each costs.
#
#   bench/page_damage_lab.sh [CHECKOUT] [SECONDS] [FUNCTIONS_OFF]      (defaults: this checkout 8)
#   e.g. bench/page_damage_lab.sh . 8 renderCpuOverview,renderGpuOverview,renderNetworkOverview
#   LAB_CSS='*{box-shadow:none!important}' bench/page_damage_lab.sh . 20    (a part of the look left out)
#   LAB_JS='…' runs a script in the page once it has loaded (page_damage_lab.py).
#
# Needs, for the bench only: Xvfb, Debian's python3 with python3-gi and gir1.2-webkit2-4.1, a C
# compiler and libxdamage-dev, and npm ci done in CHECKOUT.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
CHECKOUT=$(realpath "${1:-$HERE/..}")
WINDOW=${2:-8}
OFF=${3:-}
. "$HERE/cpu_bench_common.sh"
. "$HERE/damage_common.sh"

start_private_display "$tmp/display"
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"
node -e "require(process.argv[1]).startStaticServer().then((s) => console.log(s.url))" \
    "$CHECKOUT/tests/page/harness/static_server.js" >"$tmp/url" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/url" ] && break; sleep 0.1; done
/usr/bin/python3 "$HERE/page_damage_lab.py" "$(cat "$tmp/url")" "$CHECKOUT/tests/page/fixtures/realistic.json" "$OFF" \
    >"$tmp/xid" 2>"$tmp/lab.err" &
lab=$!
pids+=($lab)
for _ in $(seq 100); do [ -s "$tmp/xid" ] && break; sleep 0.1; done
[ -s "$tmp/xid" ] || { echo "the view did not come up: $(tail -c 400 "$tmp/lab.err")" >&2; exit 1; }
sleep 10  # load, fonts and the first payloads

watch_damage "$lab" "$(cat "$tmp/xid")" "$WINDOW"
