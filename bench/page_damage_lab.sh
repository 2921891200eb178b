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
#   LAB_ALTERNATE=ROUNDS: instead of one window, ROUNDS windows of 15 s, the variant on in every
#   other one (<html class="lab-variant">, for LAB_CSS or LAB_JS to look at), e.g.
#   LAB_ALTERNATE=12 LAB_CSS='.lab-variant *{box-shadow:none!important}' bench/page_damage_lab.sh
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

if [ -z "${LAB_ALTERNATE:-}" ]; then
    watch_damage "$lab" "$(cat "$tmp/xid")" "$WINDOW"
    exit 0
fi

# Alternating: the web engine's CPU time in each 15 s of the wall clock, summed apart for the
# windows with the variant off and on. Both halves share the machine's moment, so a difference
# far smaller than between two runs shows.
web=()
for pid in $(tree_of "$lab"); do
    case $(cat "/proc/$pid/comm" 2>/dev/null || true) in WebKit*) web+=("$pid") ;; esac
done
to_next_quarter() { awk -v t="$(date +%s%N)" 'BEGIN { printf "%.3f", (15e9 - (t % 15e9)) / 1e9 + 0.3 }'; }
sleep "$(to_next_quarter)"
ticks=(0 0) windows=(0 0)
for _ in $(seq "$LAB_ALTERNATE"); do
    variant=$(( ($(date +%s) / 15) % 2 ))
    t0=$(ticks_of "${web[@]}")
    sleep "$(to_next_quarter)"
    t1=$(ticks_of "${web[@]}")
    ticks[$variant]=$(( ticks[variant] + t1 - t0 ))
    windows[$variant]=$(( windows[variant] + 1 ))
done
for variant in 0 1; do
    awk -v d="${ticks[$variant]}" -v n="${windows[$variant]}" -v hz="$(getconf CLK_TCK)" \
        -v what="$([ "$variant" = 1 ] && echo "variant on " || echo "variant off")" \
        'BEGIN { printf "%s  web engine %.2f %% of one core (%d windows of 15 s)\n", what, n ? d / hz / (n * 15) * 100 : 0, n }'
done
