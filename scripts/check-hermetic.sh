#!/usr/bin/env bash
# Checks that the tests touch nothing of the machine they run on. Around the test run it
#  - starts sentinel programs named like the ones the stop paths end (openrgb, OpenRGB,
#    Tarnvel, iCUE.exe) outside every test folder, one in the default lighting module folder of
#    the user running the tests, and fails if a sentinel was ended;
#  - puts a recording systemctl first on PATH, and fails if it was run;
#  - listens on the loopback ports of a real OpenRGB server (6742) and of the real sensor
#    sidecar (8085), and fails if anything connected to them;
#  - watches the system-wide openrgb programs (/usr/bin, /usr/local/bin, /opt/OpenRGB) that
#    exist for being opened, as every start of one does, and fails if one was.
# The listening and the watching are done by build/peers/hermetic_watch, which names the process
# that connected or started the program. The ports and the programs are the whole machine's: a
# process that is not of this run (neither under this script nor marked by its environment, as
# another test run on the same machine) is noted and not counted. A port that another program
# already holds (an OpenRGB server of the developer's own, say) cannot be listened on: the check
# says so and goes on without that port. Nothing is written outside the check's own temporary
# folder.
#
# "The user" here is a throwaway one: HOME points at a fresh folder and the data-folder
# variables are unset, so the default module folder is $HOME/.local/share/Halvex/modules/argb
# exactly as for a real user, while the real user's folders are never touched. Every HALVEX_ and
# TARNVEL_ setting of the caller's environment is dropped (but the *_JOBS counts), so that the
# tests meet the program's defaults unless they set their own.
#
#   scripts/check-hermetic.sh [build folder] [ctest name pattern | all] [ctest arguments...]
#   scripts/check-hermetic.sh --run <build folder> <command> [arguments...]
#   scripts/check-hermetic.sh --self-test [build folder]
#
# "all" runs the whole suite of that build inside the check's world (./test does so for both
# builds, so the check costs no run of its own). --run runs any command in the same world.
# --self-test proves the check: in worlds of their own, probes that connect to a watched port or
# start a watched program must make it fail, and a probe that does neither must pass. It watches
# ports chosen by the system and a stand-in "system" openrgb in its own folder, so that it may
# run beside the suite, or inside a check itself (ctest runs it: HermeticCheck.SelfTest).
# HALVEX_HERMETIC_PORTS and HALVEX_HERMETIC_SYSTEM_OPENRGB (blank-separated) replace the watched
# ports and programs; the command run sees the ports listened on, in order, in
# HALVEX_HERMETIC_WATCHED_PORTS.
set -euo pipefail
cd "$(dirname "$0")/.."
script="$PWD/scripts/check-hermetic.sh"

self_test() {
  local build scratch status=0 out
  build="$(cd "${1:-build}" && pwd)"
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/halvex-hermetic-self-test-XXXXXX")"
  trap 'rm -rf "$scratch"' RETURN
  mkdir -p "$scratch/opt/OpenRGB"
  cp /bin/true "$scratch/opt/OpenRGB/openrgb"
  # expect <pass|fail> <what the failure must name> <probe description> <command...>
  expect() {
    local want="$1" names="$2" what="$3" got
    shift 3
    if out="$(HALVEX_HERMETIC_PORTS="0 0" HALVEX_HERMETIC_SYSTEM_OPENRGB="$scratch/opt/OpenRGB/openrgb" \
              "$script" --run "$build" "$@" 2>&1)"; then got=pass; else got=fail; fi
    if [[ "$got" != "$want" || ( -n "$names" && "$out" != *"$names"* ) ]]; then
      echo "hermetic self-test FAILED: $what: expected the check to $want${names:+ naming \"$names\"}, it did $got:" >&2
      sed 's/^/  /' <<<"$out" >&2
      status=1
    else
      echo "hermetic self-test: $what: the check did $got, as it must"
    fi
  }
  local connect='set -- $HALVEX_HERMETIC_WATCHED_PORTS; exec 3<>"/dev/tcp/127.0.0.1/$'
  expect fail "connected to 127.0.0.1:" "a probe connecting to the OpenRGB port" bash -c "${connect}1\""
  expect fail "connected to 127.0.0.1:" "a probe connecting to the sidecar port" bash -c "${connect}2\""
  expect fail "started or opened $scratch/opt/OpenRGB/openrgb" "a probe starting the system's openrgb" \
    "$scratch/opt/OpenRGB/openrgb"
  expect fail "systemctl" "a probe running the service manager" systemctl stop openrgb
  expect fail "sentinel" "a probe ending a sentinel" bash -c 'read -r pid _ < "$HALVEX_HERMETIC_SENTINELS"; kill "$pid"'
  expect fail "(state T," "a probe stopping a sentinel" \
    bash -c 'read -r pid _ < "$HALVEX_HERMETIC_SENTINELS"; kill -STOP "$pid"'
  expect pass "" "a probe that touches nothing" bash -c 'echo quiet'
  # A process that is not of the run: left by the probe to the system (its parent gone) and
  # without the run's mark, it connects only once it is no longer under the check.
  cat > "$scratch/foreign.sh" <<'SH'
#!/bin/bash
# <port> <file made once connected> <the parent to outlive>
parent() { local stat; stat="$(cat /proc/$$/stat)"; set -- ${stat##*) }; echo "$2"; }
for (( i = 0; i < 3000; ++i )); do [[ "$(parent)" == "$3" ]] || break; sleep 0.01; done
exec 3<>"/dev/tcp/127.0.0.1/$1"
: > "$2"
cat <&3 > /dev/null  # until the watcher, having looked at this process, closes the connection
SH
  chmod +x "$scratch/foreign.sh"
  expect pass "" "a process outside the run connecting to a watched port" bash -c '
    set -- $HALVEX_HERMETIC_WATCHED_PORTS
    ( parent=$BASHPID; env -u HALVEX_HERMETIC_OWNER "$0" "$1" "$0.connected" "$parent" & )
    for (( i = 0; i < 3000; ++i )); do [[ -e "$0.connected" ]] && break; sleep 0.01; done' "$scratch/foreign.sh"
  return "$status"
}

if [[ "${1:-}" == --self-test ]]; then
  self_test "${2:-build}"
  exit
fi

if [[ "${1:-}" == --run ]]; then
  build="$(cd "$2" && pwd)"
  shift 2
  command=("$@")
  what="running: $*"
else
  build="$(cd "${1:-build}" && pwd)"
  shift || true
  pattern="${1:-ExitApplicationAndServices|CloseConflictingRgbApps|StartupProcess|LeftoverProcesses|NoOrphans|StopSequence|Conflict(Guard|Watchdog)|ModuleInstall|ModuleProcessStop|OpenRgbServer|WholeProgram|SidecarCommandsEndToEnd|ChildRegistry|RestoreGuardian|SetupApp|UpdateTaskCommands|WindowHostTest}"
  shift || true
  select=(-R "$pattern")
  if [[ "$pattern" == all ]]; then select=(); fi
  command=(ctest "${select[@]}" --no-tests=error -j "${HALVEX_TEST_JOBS:-$(nproc)}" --output-on-failure "$@")
  what="running tests matching: $pattern"
fi

watch_program="$build/peers/hermetic_watch"
if [[ ! -x "$watch_program" ]]; then
  echo "hermetic check: $watch_program is missing (build the tests first)" >&2
  exit 2
fi

world="$(mktemp -d "${TMPDIR:-/tmp}/halvex-hermetic-XXXXXX")"
watch_pid=""
cleanup() {
  # SIGKILL, which also ends one a test stopped; and only a sentinel that still runs as itself:
  # one a test (or a self-test probe) ended may have been reaped already, and its number given
  # to another process of the machine.
  if [[ -f "$world/sentinels" ]]; then
    while read -r pid path; do
      if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$path" ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
    done < "$world/sentinels"
  fi
  if [[ -n "$watch_pid" ]]; then kill "$watch_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

home="$world/home"
module_dir="$home/.local/share/Halvex/modules/argb"
mkdir -p "$home" "$module_dir" "$world/elsewhere" "$world/bin"

# A recording systemctl: any run of it through PATH is written down.
cat > "$world/bin/systemctl" <<SH
#!/bin/sh
echo "systemctl \$*" >> "$world/systemctl.log"
exit 0
SH
chmod +x "$world/bin/systemctl"

# Sentinels: copies of sleep, so the kernel knows each by its file name.
start_sentinel() {
  cp /bin/sleep "$1"
  "$1" 3600 &
  disown  # its end, by a test or by the clean-up, is no job of this shell's to report
  printf '%s %s\n' "$!" "$1" >> "$world/sentinels"
}
start_sentinel "$module_dir/openrgb"
start_sentinel "$world/elsewhere/OpenRGB"
start_sentinel "$world/elsewhere/Tarnvel"
start_sentinel "$world/elsewhere/iCUE.exe"

# A sentinel is intact while it sleeps with no signal pending. One that was sent an ending
# signal is pending it, running to its end, a zombie not yet reaped, or gone; "kill -0" alone
# would count the last two but one as alive.
sentinel_intact() {
  local stat rest pending
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  rest="${stat##*) }"
  [[ "${rest%% *}" == S ]] || return 1
  pending="$(grep -E '^(SigPnd|ShdPnd):' "/proc/$1/status" 2>/dev/null)" || return 1
  ! grep -qE ':[[:space:]]*0*[1-9a-fA-F]' <<<"$pending"
}

# What a sentinel that is not intact was seen as: its state and pending signals, or gone.
sentinel_seen() {
  local stat pending
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || { echo "gone"; return; }
  pending="$(grep -E '^(SigPnd|ShdPnd):' "/proc/$1/status" 2>/dev/null | tr -s '\t\n' '  ')"
  stat="${stat##*) }"
  echo "state ${stat%% *}, named $(cat "/proc/$1/comm" 2>/dev/null), ${pending:-no status}"
}

# The run starts only once every sentinel sleeps as itself: one still starting (a copy of this
# shell before its exec, or the program loading on a busy machine) is not asleep yet and would
# count as ended after a short run.
sentinels_started=$(date +%s)
while read -r pid path; do
  until sentinel_intact "$pid" && [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$path" ]]; do
    if ! kill -0 "$pid" 2>/dev/null || (( $(date +%s) - sentinels_started > 60 )); then
      echo "hermetic check: the sentinel $path did not start" >&2
      exit 2
    fi
    sleep 0.02
  done
done < "$world/sentinels"

# The watcher: the real servers' ports, the system's openrgb programs.
read -r -a ports <<<"${HALVEX_HERMETIC_PORTS:-6742 8085}"
read -r -a system_openrgb <<<"${HALVEX_HERMETIC_SYSTEM_OPENRGB:-/usr/bin/openrgb /usr/local/bin/openrgb /opt/OpenRGB/openrgb}"
: > "$world/watch.log"
"$watch_program" "$world/watch.log" "$$" "${ports[@]}" --exec "${system_openrgb[@]}" > "$world/watch.out" 2>&1 &
watch_pid=$!
until grep -qx ready "$world/watch.out" 2>/dev/null; do
  if ! kill -0 "$watch_pid" 2>/dev/null; then
    echo "hermetic check: the watcher did not start:" >&2
    cat "$world/watch.out" >&2
    exit 2
  fi
  sleep 0.02
done
watched_ports=()
while read -r state address rest; do
  case "$state" in
    watching) if [[ "$address" == 127.0.0.1:* ]]; then watched_ports+=("${address#127.0.0.1:}"); fi ;;
    taken) echo "hermetic check: WARNING: $address is in use by another program (a server of this machine's own?):" \
             "connections to it are not watched in this run" >&2 ;;
  esac
done < "$world/watch.out"

echo "hermetic check: sentinels running, ports ${watched_ports[*]:-(none)} watched, $what"
status=0
(
  if [[ -n "${pattern:-}" ]]; then cd "$build"; fi
  # The caller's own settings of the program are dropped, so that the tests meet its defaults.
  dropped=()
  while IFS='=' read -r name _; do
    if [[ "$name" =~ ^(HALVEX|TARNVEL)_ && ! "$name" =~ _JOBS$ && ! "$name" =~ ^HALVEX_HERMETIC_ ]]; then
      dropped+=(-u "$name")
    fi
  done < <(env)
  env "${dropped[@]}" -u APPDATA -u LOCALAPPDATA -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
      -u HALVEX_HERMETIC_PORTS -u HALVEX_HERMETIC_SYSTEM_OPENRGB \
      HALVEX_HERMETIC_WATCHED_PORTS="${watched_ports[*]}" HALVEX_HERMETIC_SENTINELS="$world/sentinels" \
      HALVEX_HERMETIC_OWNER="$$" \
      HOME="$home" PATH="$world/bin:$PATH" \
      "${command[@]}"
) || status=$?

# The watcher takes in what is still queued, then ends.
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
watch_pid=""

failed=0
while read -r pid path; do
  if ! sentinel_intact "$pid"; then
    echo "hermetic check FAILED: sentinel $path (pid $pid) was ended by the tests" \
         "($(sentinel_seen "$pid"))" >&2
    failed=1
  fi
done < "$world/sentinels"
if [[ -s "$world/systemctl.log" ]]; then
  echo "hermetic check FAILED: the tests ran the service manager:" >&2
  sed 's/^/  /' "$world/systemctl.log" >&2
  failed=1
fi
while read -r kind target _ who; do
  case "$kind" in
    connect) echo "hermetic check FAILED: a test connected to $target, the port of a real server, from $who" >&2 ;;
    exec) echo "hermetic check FAILED: a test started or opened $target, a program of the system, by $who" >&2 ;;
    foreign) echo "hermetic check: note: $target was reached by a process outside this run, not counted: $who" >&2
             continue ;;
  esac
  failed=1
done < "$world/watch.log"
if (( status != 0 )); then
  echo "hermetic check: the tests themselves failed (status $status)" >&2
  failed=1
fi
if (( failed == 0 )); then
  echo "hermetic check: no sentinel ended, no service manager run, no real server's port reached, no system openrgb started"
fi
exit "$failed"
