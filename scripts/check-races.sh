#!/usr/bin/env bash
# Builds the test programs, the program, its sidecar and the test peers with clang's
# ThreadSanitizer in a folder of their own and runs under it the tests of every part where
# threads share state: the core (commands, start-up, the stop sequence), the lighting engine,
# the lighting hardware (OpenRGB client and server, Conflict Guard, HID), the telemetry, the
# module installer and the module's status, the shell (browser host, window, set-up), the
# loopback HTTP server (alone and as the sidecar's sensor-tree server), the HTTP client, the
# platform (its threads, processes and signals), the sidecar's output reader, the real sidecar's
# process (its sampling, its tree server and its guardian) and every whole-program test. The
# tests run inside the hermetic check's world, as ./test runs the other builds' suites.
#
# A race the sanitizer reports fails the test it shows up in, whichever program reports it:
# the test program itself ends at its first report (halt_on_error), and every program a test
# starts (the real program, the sidecar, the peers and what they start) gets the same options
# with a log path into the test program's world, whose reports fail the test that started it
# (tests/platform/race_reports.hpp). scripts/tsan-suppressions.txt names the libraries whose own
# calls into the C library the sanitizer leaves unwatched, and the few reports that are not races
# of ours, each with its reason.
#
#   scripts/check-races.sh [--build-only | --tests-only] [build folder] [ctest name pattern]
#   scripts/check-races.sh --self-test [build folder]
#
# --build-only builds and runs nothing; --tests-only runs the tests of a folder built before
# (./test times the two apart).
# --self-test proves the check (ctest runs it in this build: RaceCheck.SelfTest): a probe
# program with a deliberate data race, started by a test, started by a program a test starts,
# or racing inside the test program itself, must fail the test; a quiet probe must pass it.
#
# clang, not GCC: GCC 12's sanitizer reports false races around std::timed_mutex. clang 14's
# does not intercept pthread_mutex_clocklock either, which libstdc++ 12 uses for a lock taken
# with a time limit (try_lock_for): that lock looks like none, and its unlock like an unlock of
# an unlocked mutex. Every file of this build therefore includes a header first that has
# libstdc++ use pthread_mutex_timedlock instead, which the sanitizer does intercept.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

# halt_on_error: the first report ends the program that made it, so a race is a failed test.
tsan_options="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt"

self_test() {
  local build status=0 out got
  build="$(cd "${1:-build-races}" && pwd)"
  # expect <pass|fail> <what the output must hold> <probe description> <probe>
  expect() {
    local want="$1" names="$2" what="$3" probe="$4"
    if out="$(HALVEX_RACE_PROBE="$probe" TSAN_OPTIONS="$tsan_options" \
              "$build/halvex_tests" --gtest_filter='RaceCheckProbe.*' 2>&1)"; then got=pass; else got=fail; fi
    if [[ "$got" != "$want" || ( -n "$names" && "$out" != *"$names"* ) ]]; then
      echo "race check self-test FAILED: $what: expected the check to $want${names:+ naming \"$names\"}, it did $got:" >&2
      sed 's/^/  /' <<<"$out" | tail -n 60 >&2
      status=1
    else
      echo "race check self-test: $what: the check did $got, as it must"
    fi
  }
  expect fail "ThreadSanitizer reports from a program this test started" \
    "a probe program with a data race, started by a test" race
  expect fail "ThreadSanitizer reports from a program this test started" \
    "a probe program with a data race, started by a program a test starts" spawn-race
  expect fail "WARNING: ThreadSanitizer: data race" "a data race in the test program itself" in-test
  expect fail "ThreadSanitizer reports from a program this test started" \
    "a probe program that races across the hand-over to the main thread (run_on_main)" main-loop-race
  # Our code run beneath the library's frames is checked as any other: a suppression that names
  # a whole library hides these two.
  expect fail "ThreadSanitizer reports from a program this test started" \
    "a probe program that races across the hand-over into a loop nested in the main thread's work" \
    nested-loop-race
  expect fail "ThreadSanitizer reports from a program this test started" \
    "a probe program that races with a plain callback of the main loop's library (an idle callback)" \
    library-callback-race
  expect pass "" "a probe program without a race" quiet
  expect pass "" "a probe program that hands a plain value to the main thread through run_on_main" \
    main-loop-handover
  expect pass "" "a probe program that hands a plain value through run_on_main into a nested loop" \
    nested-loop-handover
  return "$status"
}

if [[ "${1:-}" == --self-test ]]; then
  self_test "${2:-build-races}"
  exit
fi

steps=build+tests
case "${1:-}" in
  --build-only) steps=build; shift ;;
  --tests-only) steps=tests; shift ;;
esac
dir="${1:-build-races}"
# The suites of these folders, the sidecar's sensor-tree server and its process, and every
# whole-program test wherever it lives.
folders=(core argb argb_hardware telemetry argb_module module_status shell loopback_http http_client
         platform sidecar_channel)
suites=$( (printf 'tests/%s/*.cpp\n' "${folders[@]}" | while read -r glob; do
             # shellcheck disable=SC2086
             grep -ho '^TEST\(_F\|_P\)\?([A-Za-z0-9_]*' $glob
           done
           grep -ho '^TEST\(_F\|_P\)\?([A-Za-z0-9_]*' tests/sidecar/tree_server_test.cpp tests/sidecar/tarnvel_process_test.cpp
           grep -ho '^TEST\(_F\|_P\)\?([A-Za-z0-9_]*\(WholeProgram\|EndToEnd\)\b' tests/*/*.cpp) |
  sed 's/.*(//' | sort -u | paste -sd'|')
pattern="${2:-(^|/)($suites|RaceCheck)\.}"
# The build holds only the test files with tests of those suites (and of the probes the race
# check's self-test starts) and the files without tests that they share. A pattern of the
# caller's own may name any test: its build holds every test file.
test_files=""
if [[ -z "${2:-}" ]]; then
  test_files=$(for file in tests/*/*.cpp; do
                 case "$file" in tests/peers/* | tests/page/* | tests/fixtures/*) continue ;; esac
                 names=$(grep -ho '^TEST\(_F\|_P\)\?([A-Za-z0-9_]*' "$file" | sed 's/.*(//')
                 if [[ -z "$names" ]] || grep -qxE "$suites|RaceCheckProbe" <<<"$names"; then
                   echo "${file#tests/}"
                 fi
               done | paste -sd';')
fi
# Property tests that run on one thread alone: no race can show in them, and under the
# sanitizer each would cost minutes.
single_threaded='^SettingsFile\.EverySaveThatIsAcceptedLoadsBackTheSameValue$' 
start=$(date +%s)

if [[ "$steps" != tests ]]; then
# No compiler cache when the caller turned it off (CCACHE_DISABLE), as ./test's build does.
launcher=()
if [[ -z "${CCACHE_DISABLE:-}" ]]; then
  source scripts/compiler-cache.sh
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
# Line tables are all a report needs; full debug information costs a third of the compile. -O1
# is what the sanitizer's authors advise for it, and compiles faster than -O2.
optimised="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_TESTS=ON -DHALVEX_BENCH=OFF -DHALVEX_SANITIZE=OFF -DHALVEX_FUZZ=OFF \
  -DHALVEX_TEST_FILES="$test_files" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimised" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" \
  -DCMAKE_C_FLAGS="${tsan[*]}" -DCMAKE_CXX_FLAGS="${tsan[*]} -include $timed_lock" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
# The test programs bring the program, the sidecar and the peers with them; of the sidecar's
# own tests only its sensor-tree server's and its process's run here.
cmake --build "$dir" -j "${HALVEX_BUILD_JOBS:-$(nproc)}" --target halvex_tests halvex_window_tests tarnvel_tests
fi
if [[ "$steps" == build ]]; then
  echo "check-races: built in $(( $(date +%s) - start )) s"
  exit 0
fi

export TSAN_OPTIONS="$tsan_options ${TSAN_OPTIONS:-}"
# The web engine's concurrent garbage collector stops the thread that runs scripts with a
# signal; the sanitizer holds a signal back until that thread reaches a call it watches, and
# the thread, spinning in the engine's own code, never does (the window tests hung until their
# time limit). Its collector running on that thread itself needs no signal.
export JSC_useConcurrentGC=0
status=0
HALVEX_TEST_JOBS="${HALVEX_TEST_JOBS:-$(nproc)}" ./scripts/check-hermetic.sh "$dir" "$pattern" -E "$single_threaded" ||
  status=$?
echo "check-races: $(( $(date +%s) - start )) s"
exit "$status"
