#!/usr/bin/env bash
# Checks that the tests which end processes or stop services touch nothing of the machine:
# starts sentinel programs named like the ones those paths end (openrgb, OpenRGB, Tarnvel,
# iCUE.exe) outside every test folder — one in the default lighting module folder of the user
# running the tests — puts a recording systemctl first on PATH, runs those tests, and fails if a
# sentinel ended or systemctl was run.
#
# "The user" here is a throwaway one: HOME points at a fresh folder and the data-folder
# variables are unset, so the default module folder is $HOME/.local/share/Halvex/modules/argb
# exactly as for a real user, while the real user's folders are never touched.
#
#   scripts/check-hermetic.sh [build folder] [ctest name pattern | all]
#
# "all" runs the whole suite of that build inside the sentinels' world (./test does so for both
# builds, so the check costs no run of its own); ctest's own arguments may follow the pattern.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
shift || true
pattern="${1:-ExitApplicationAndServices|CloseConflictingRgbApps|StartupProcess|LeftoverProcesses|NoOrphans|StopSequence|Conflict(Guard|Watchdog)|ModuleInstall|ModuleProcessStop|OpenRgbServer|WholeProgram|SidecarCommandsEndToEnd|ChildRegistry|RestoreGuardian|SetupApp|UpdateTaskCommands}"
shift || true
select=(-R "$pattern")
if [[ "$pattern" == all ]]; then select=(); fi

world="$(mktemp -d "${TMPDIR:-/tmp}/halvex-hermetic-XXXXXX")"
sentinel_pids=()
cleanup() {
  for pid in "${sentinel_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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
  sentinel_pids+=("$!")
  printf '%s %s\n' "$!" "$1" >> "$world/sentinels"
}
start_sentinel "$module_dir/openrgb"
start_sentinel "$world/elsewhere/OpenRGB"
start_sentinel "$world/elsewhere/Tarnvel"
start_sentinel "$world/elsewhere/iCUE.exe"

echo "hermetic check: sentinels running, running tests matching: $pattern"
status=0
(
  cd "$build"
  env -u APPDATA -u LOCALAPPDATA -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
      -u HALVEX_PROC_ROOT -u HALVEX_SYSTEMCTL -u HALVEX_MACHINE_REGISTRY -u HALVEX_HID_DEVICES \
      HOME="$home" PATH="$world/bin:$PATH" \
      ctest "${select[@]}" --no-tests=error -j "${HALVEX_TEST_JOBS:-$(nproc)}" --output-on-failure "$@"
) || status=$?

failed=0
while read -r pid path; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "hermetic check FAILED: sentinel $path (pid $pid) was ended by the tests" >&2
    failed=1
  fi
done < "$world/sentinels"
if [[ -s "$world/systemctl.log" ]]; then
  echo "hermetic check FAILED: the tests ran the service manager:" >&2
  sed 's/^/  /' "$world/systemctl.log" >&2
  failed=1
fi
if (( status != 0 )); then
  echo "hermetic check: the tests themselves failed (ctest status $status)" >&2
  failed=1
fi
if (( failed == 0 )); then echo "hermetic check: no sentinel ended, no service manager run"; fi
exit "$failed"
