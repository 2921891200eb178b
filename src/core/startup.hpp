#pragma once
// The process start: the emergency stop hooks, the look for a Halvex of this user that already
// runs, the Conflict Guard watchdog, the shared sidecar snapshot and the sensor sidecar, then
// the hand-over to the desktop shell.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process_state/process_statics.hpp"
#include "platform/log_line.hpp"
#include "shell/running_instance.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"

namespace halvex::core {

// The program's main function; only calls run.
int user_main();

// Start-up in full; the last step (the shell's event loop) does not return.
[[noreturn]] void run();

// What start-up hands to the shell.
struct StartedProgram {
    sidecar_channel::SidecarSnapshotHandle snapshot;
    // This start's place as the user's one Halvex (second_start.hpp); nullptr when unguarded.
    std::unique_ptr<shell::FirstInstance> first;
};

// The steps before the hand-over to the shell: stop hooks, the look for a Halvex of this user
// that already runs (this start ends there when one does), watchdog, snapshot, sidecar.
StartedProgram run_startup_steps();

// The sidecar candidates in search order; entries beside the program exist only when
// program_path is known and has a parent folder.
std::vector<std::filesystem::path> sidecar_candidates(const std::optional<std::string>& program_path);

// The first candidate for which the file system reports an entry (links followed); errors
// while probing only skip a candidate.
std::optional<std::filesystem::path> find_sidecar_executable(const std::vector<std::filesystem::path>& candidates);
std::optional<std::filesystem::path> find_sidecar_executable();

struct SidecarLaunchIo {
    platform::LineWriter out;  // standard output
    platform::LineWriter err;  // standard error
};

// Launches the sidecar at path (hidden, no arguments, working folder its own folder, stdin and
// stdout piped, stderr discarded), stores its input pipe and child in the statics and attaches
// its output pipe to the snapshot (read by the telemetry loop). False when the start failed
// (the failure line is written) and when a stop sequence has already run (SERVICES_RUNNING clear).
bool launch_sidecar(const std::filesystem::path& path, const sidecar_channel::SidecarSnapshotHandle& snapshot,
                    process_state::ProcessStatics& statics, const SidecarLaunchIo& io);
bool launch_sidecar(const std::filesystem::path& path, const sidecar_channel::SidecarSnapshotHandle& snapshot);

}  // namespace halvex::core
