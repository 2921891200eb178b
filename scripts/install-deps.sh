#!/usr/bin/env bash
# Installs what building, running and testing Halvex needs on Debian 12 or newer.
# Idempotent: packages already present are not touched; npm packages come from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  nlohmann-json3-dev libssl-dev libbrotli-dev brotli
  libsensors-dev libpci-dev pci.ids libcpp-httplib-dev libasio-dev
  libgtk-3-dev libepoxy-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libhidapi-dev libcurl4-openssl-dev libarchive-dev libudev-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  7zip minisign zip unzip openssl ca-certificates
  util-linux procps lm-sensors
  xvfb xauth x11-utils imagemagick
  chromium chromium-headless-shell fonts-dejavu-core
  # For the benches only: the window benches' window manager and its tools, the terminal
  # monitors the side-by-side run measures beside the program, the paint-frame trace, the
  # drawn-rectangle watcher and the page lab's bare web view.
  openbox xdotool wmctrl btop htop strace libxdamage-dev python3-gi gir1.2-webkit2-4.1
)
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

# Chart.js (embedded into the page at build time) and playwright-core (page tests).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "[install] npm packages from package-lock.json"
  npm ci --no-audit --no-fund --loglevel=error
fi
