#!/usr/bin/env bash
# Configures and builds into the given folder (default: build). Extra arguments go to cmake.
# HALVEX_BUILD_TARGETS (blank-separated) builds only those targets, and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"; shift || true
source scripts/compiler-cache.sh
# clang compiles this code (the JSON library, Asio and GoogleTest above all) in a little over half
# the time GCC takes, optimised or not, with the sanitizers or without; the race check's build
# (scripts/check-races.sh) and the fuzz targets use it too.
compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "${compilers[@]}" "$@" >/dev/null
targets=()
if [[ -n "${HALVEX_BUILD_TARGETS:-}" ]]; then
  read -ra names <<<"$HALVEX_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$dir" -j "${HALVEX_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
