#include "core/startup.hpp"

#include <signal.h>


#include "app_config/app_config.hpp"
#include "argb_hardware/conflict_guard.hpp"
#include "argb_module/module_staging.hpp"
#include "core/second_start.hpp"
#include "core/stop_sequence.hpp"
#include "module_status/module_places.hpp"
#include "platform/process_spawn.hpp"
#include "platform/program_paths.hpp"
#include "platform/quoted_path.hpp"
#include "platform/signal_thread.hpp"
#include "platform/standard_streams.hpp"
#include "platform/thread_guard.hpp"
#include "sidecar_channel/sidecar_output_reader.hpp"

namespace halvex::core {
namespace {

constexpr const char* kSidecarName = "Tarnvel";

// What the operating system's console control handler becomes: the signal thread calls it
// for SIGINT, SIGTERM, SIGHUP or SIGQUIT before the signal's default action ends the process.
void console_ctrl_handler() { stop_before_exit(); }

// The fatal-error hook: the stop sequence, then the report of the error (by the guard).
void cleanup_panic_hook() { stop_background_services(); }

}  // namespace

std::vector<std::filesystem::path> sidecar_candidates(const std::optional<std::string>& program_path) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates{fs::path("bin") / kSidecarName, fs::path(kSidecarName)};
    if (program_path) {
        fs::path dir = fs::path(*program_path).parent_path();
        if (!dir.empty()) {
            candidates.push_back(dir / "bin" / kSidecarName);
            candidates.push_back(dir / kSidecarName);
            candidates.push_back(dir / "resources" / "bin" / kSidecarName);
            candidates.push_back(dir / "resources" / kSidecarName);
            candidates.push_back(dir / "_up_" / "bin" / kSidecarName);
            candidates.push_back(dir / ".." / "bin" / kSidecarName);
            candidates.push_back(dir / ".." / ".." / "bin" / kSidecarName);
        }
    }
    return candidates;
}

std::optional<std::filesystem::path> find_sidecar_executable(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec) && !ec) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_sidecar_executable() {
    return find_sidecar_executable(sidecar_candidates(platform::program_path()));
}

namespace {

// The end watch's callback: unless a stop took the sidecar first, it is reaped and the slot
// emptied; its input pipe stays, as for any sidecar that has gone.
void sidecar_ended(process_state::ProcessStatics& statics, pid_t pid, const platform::LineWriter& err) {
    {
        auto slot = statics.SIDECAR_CHILD.lock();
        if (slot.poisoned() || !slot->has_value() || (*slot)->pid != pid) return;
        (void)platform::reap_if_ended(**slot);
        *slot = std::nullopt;
        statics.SIDECAR_ENDED.store(true);
    }
    if (err) err("[Tarnvel Sidecar] The sidecar (PID " + std::to_string(pid) + ") has ended; it is not started again.");
}

}  // namespace

bool launch_sidecar(const std::filesystem::path& path, const sidecar_channel::SidecarSnapshotHandle& snapshot,
                    process_state::ProcessStatics& statics, const SidecarLaunchIo& io) {
    // The child slot stays locked from before the start until the child is stored, so that a
    // stop sequence running meanwhile (a signal, a failing thread) waits for the child and
    // ends it instead of finding the slot still empty. A stop that has already run (it cleared
    // SERVICES_RUNNING) means nothing may be started any more.
    auto child_lock = statics.SIDECAR_CHILD.lock();
    if (!statics.SERVICES_RUNNING.load()) return false;

    const std::string shown = platform::quoted_path(path.string());
    io.out("[Tarnvel Sidecar] Launching embedded helper (hidden): " + shown);

    // The working folder is the sidecar's own folder. The program path is made absolute first,
    // so that a path relative to our current folder still names the same file after the
    // child has changed folder.
    std::error_code ec;
    platform::SpawnOptions options;
    std::filesystem::path program = std::filesystem::absolute(path, ec);
    options.program = ec ? path.string() : program.string();
    if (path.has_parent_path()) options.working_dir = std::filesystem::path(options.program).parent_path().string();
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    // Asked to end (and so to hand the fans back) when the program goes, however it goes.
    options.death_signal = SIGTERM;

    auto child = platform::spawn_process(options, ec);
    if (!child) {
        io.err("[Tarnvel Sidecar] Failed to spawn child process " + shown + ": " + ec.message());
        return false;
    }

    platform::UniqueFd output = std::move(child->stdout_pipe);
    {
        auto lock = statics.SIDECAR_STDIN.lock();
        *lock = std::move(child->stdin_pipe);
    }
    const pid_t pid = child->pid;
    // A sidecar that ends by itself is reaped at once (not started again); the fan commands
    // then say it has ended.
    (void)statics.SIDECAR_END_WATCH.watch(*child, [&statics, pid, err = io.err] { sidecar_ended(statics, pid, err); });
    *child_lock = std::move(*child);
    { auto release = std::move(child_lock); }

    // Its output lines are taken in by the telemetry loop, each cycle.
    sidecar_channel::attach_sidecar_output(*snapshot, std::move(output));
    return true;
}

bool launch_sidecar(const std::filesystem::path& path, const sidecar_channel::SidecarSnapshotHandle& snapshot) {
    return launch_sidecar(path, snapshot, process_state::process_statics(),
                          SidecarLaunchIo{platform::write_stdout_line, platform::write_stderr_line});
}

StartedProgram run_startup_steps() {
    // 1. The console control handler.
    platform::ensure_standard_streams();
    platform::ignore_broken_pipes();
    platform::start_signal_thread(console_ctrl_handler);
    // 2. The fatal-error hook, keeping the one it replaces for the life of the process.
    [[maybe_unused]] static platform::PanicHook previous_hook = platform::install_panic_hook(cleanup_panic_hook);
    // Before anything with an effect: when a Halvex of this user already runs, it is asked to
    // come forward and this start ends here.
    StartDecision decision = decide_start(shell::instance_channels(app_config::app_config().identifier),
                                          StartIo{platform::write_stdout_line, platform::write_stderr_line});
    if (decision.exit_code) leave_process(*decision.exit_code);
    // What an interrupted lighting-module install left goes before anything asks for the module.
    argb_module::clean_up_interrupted_install(module_status::argb_module_dir(), platform::write_stdout_line);
    // 3. The Conflict Guard watchdog.
    argb_hardware::start_conflict_watchdog();
    // 4. The shared sidecar snapshot, empty.
    sidecar_channel::SidecarSnapshotHandle snapshot = sidecar_channel::make_sidecar_snapshot();
    // 5.-7. The sidecar.
    if (auto path = find_sidecar_executable()) {
        launch_sidecar(*path, snapshot);
    } else {
        platform::write_stderr_line("[Tarnvel Sidecar] bin/Tarnvel not found in candidate paths");
    }
    return StartedProgram{std::move(snapshot), std::move(decision.first)};
}

}  // namespace halvex::core
