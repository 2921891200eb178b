#!/usr/bin/env bash
# Installs what Halvex needs on Debian 12 or newer:
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, and what the tests and benchmarks need too (the default)
# Idempotent: packages already present are not touched; npm packages come from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-test}"
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Building and running the program.
PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  # The compiler every build uses (scripts/build.sh says why).
  clang-14
  nlohmann-json3-dev libssl-dev libbrotli-dev brotli
  libsensors-dev libpci-dev pci.ids libasio-dev
  libgtk-3-dev libepoxy-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsodium-dev libhidapi-dev libcurl4-openssl-dev libarchive-dev libudev-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  ca-certificates util-linux procps lm-sensors
)
if [ "$mode" = test ]; then
  PACKAGES+=(
    # The test programs, their HTTP clients and servers, their fixtures (archives, signatures),
    # the window tests' display and window manager, and the private session bus of the tests of
    # a second start.
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    # The sanitizer run-times of clang: AddressSanitizer, UndefinedBehaviorSanitizer and the
    # race check's ThreadSanitizer.
    libclang-rt-14-dev
    7zip minisign zip unzip openssl
    xvfb xauth x11-utils imagemagick openbox dbus-daemon
    # The page tests' browser and the typeface its screenshots are compared in.
    chromium chromium-headless-shell fonts-dejavu-core
    # For the benches only: the window benches' window tools, the terminal monitors the
    # side-by-side run measures beside the program, the paint-frame trace, the drawn-rectangle
    # watcher and the page lab's bare web view.
    xdotool wmctrl btop htop strace libxdamage-dev python3-gi gir1.2-webkit2-4.1
  )
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Chart.js and the typefaces (embedded into the page at build time); for the tests also
# playwright-core (the page tests' browser driver), the lock file's one development package.
npm_ready() {
  [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] &&
    { [ "$mode" = run ] || [ -d node_modules/playwright-core ]; }
}
if ! npm_ready; then
  echo "[install] npm packages from package-lock.json"
  if [ "$mode" = run ]; then
    npm ci --omit=dev --no-audit --no-fund --loglevel=error
  else
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
