#!/usr/bin/env bash
# Builds the test programs with clang's ThreadSanitizer in a folder of their own and runs the
# tests of the threads that share the lighting half's state under it: the core (commands,
# start-up, the stop sequence), the lighting engine, the OpenRGB client and server, and the
# Conflict Guard; and those of the loopback HTTP server, alone and as the sidecar's sensor-tree
# server. Any race the sanitizer reports fails the test it shows up in.
#
#   scripts/check-races.sh [build folder] [ctest name pattern]
#
# clang, not GCC: GCC 12's sanitizer reports false races around std::timed_mutex. clang 14's
# does not intercept pthread_mutex_clocklock either, which libstdc++ 12 uses for a lock taken
# with a time limit (try_lock_for): that lock looks like none, and its unlock like an unlock of
# an unlocked mutex. Every file of this build therefore includes a header first that has
# libstdc++ use pthread_mutex_timedlock instead, which the sanitizer does intercept.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-races}"
# Every test of tests/core, tests/argb, tests/argb_hardware and tests/loopback_http, and the
# sensor-tree server's, but the whole programs (they run the same code as these, and under the
# sanitizer their start alone costs seconds).
suites=$(grep -ho '^TEST\(_F\|_P\)\?([A-Za-z0-9_]*' tests/core/*.cpp tests/argb/*.cpp tests/argb_hardware/*.cpp \
  tests/loopback_http/*.cpp tests/sidecar/tree_server_test.cpp |
  sed 's/.*(//' | sort -u | paste -sd'|')
pattern="${2:-(^|/)($suites)\.}"
exclude='WholeProgram|EndToEnd'
start=$(date +%s)

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$dir"
timed_lock="$(cd "$dir" && pwd)/timed_lock_for_tsan.hpp"
cat > "$timed_lock.new" <<'HPP'
// Written by scripts/check-races.sh: timed mutex locks through pthread_mutex_timedlock.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
HPP
# Replaced only when it changed, so that a second run rebuilds nothing.
if cmp -s "$timed_lock.new" "$timed_lock"; then rm "$timed_lock.new"; else mv "$timed_lock.new" "$timed_lock"; fi
tsan=(-fsanitize=thread -fno-omit-frame-pointer)
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_BENCH=OFF -DHALVEX_SANITIZE=OFF \
  -DCMAKE_C_FLAGS="${tsan[*]}" -DCMAKE_CXX_FLAGS="${tsan[*]} -include $timed_lock" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$dir" -j "${HALVEX_BUILD_JOBS:-$(nproc)}" --target halvex_tests tarnvel_tests

# halt_on_error: the first report ends the test program, so a race is a failed test.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
ctest --test-dir "$dir" -R "$pattern" -E "$exclude" -j "${HALVEX_TEST_JOBS:-$(nproc)}" --output-on-failure || status=$?
echo "check-races: $(( $(date +%s) - start )) s"
exit "$status"
