#pragma once
// The process start: the emergency stop hooks, the Conflict Guard watchdog, the shared
// sidecar snapshot and the sensor sidecar, then the hand-over to the desktop shell.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process_state/process_statics.hpp"
#include "platform/log_line.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"

namespace halvex::core {

// The program's main function; only calls run.
int user_main();

// Start-up in full; the last step (the shell's event loop) does not return.
[[noreturn]] void run();

// The steps before the hand-over to the shell: stop hooks, watchdog, snapshot, sidecar.
// Answers the snapshot that the shell gets.
sidecar_channel::SidecarSnapshotHandle run_startup_steps();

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
