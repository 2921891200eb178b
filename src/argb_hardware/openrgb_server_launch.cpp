#include "argb_hardware/openrgb_server_launch.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "argb_hardware/openrgb_client.hpp"
#include "module_status/module_places.hpp"
#include "module_status/module_status_check.hpp"
#include "platform/env_number.hpp"
#include "platform/process_spawn.hpp"
#include "platform/process_terminate.hpp"
#include "platform/tcp_client.hpp"
#include "process_state/process_statics.hpp"

namespace halvex::argb_hardware {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point now_of(const OpenRgbServerLaunch& launch) { return launch.now ? launch.now() : Clock::now(); }

// A pause given in the environment (for tests), up to ten minutes; `otherwise` when none is.
milliseconds pause_from(const platform::EnvLookup& env, const char* name, milliseconds otherwise) {
    auto value = platform::env_whole_number(env, name, 600000);
    return value ? milliseconds(*value) : otherwise;
}

// Consumes the start again that the watch allowed, once its pause has passed.
bool take_restart(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch) {
    std::lock_guard lock(statics.restart_mutex);
    auto& restart = statics.restart;
    if (!restart.allowed_from || now_of(launch) < *restart.allowed_from) return false;
    restart.allowed_from.reset();
    return true;
}

// The end watch's callback: the server has ended by itself (unless a stop took it first). The
// start again is allowed last, so that a start that takes it finds this callback over, and
// a stop before that takes it back for good.
void server_ended(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch, pid_t pid) {
    std::optional<int> status;
    Clock::time_point ended_at;
    {
        auto slot = statics.OPENRGB_SERVER_CHILD.lock();
        if (slot.poisoned() || !slot->has_value() || (*slot)->pid != pid) return;
        status = platform::reap_if_ended(**slot);
        ended_at = now_of(launch);
        *slot = std::nullopt;
        std::uint32_t recorded = static_cast<std::uint32_t>(pid);
        statics.OPENRGB_SERVER_PID.compare_exchange_strong(recorded, 0);
        statics.server_answers.store(false);
    }
    // A launcher that ended may leave the server it started running, holding the port the
    // server started again needs: what is left of its group is ended with it.
    platform::end_process_group_members(pid);
    if (launch.err) launch.err(openrgb_server_ended_line(static_cast<std::uint32_t>(pid), status));
    if (launch.on_ended) launch.on_ended();
    std::lock_guard lock(statics.restart_mutex);
    auto& restart = statics.restart;
    if (restart.stopped) return;
    if (!restart.pauses) restart.pauses.emplace(launch.restart_pause, launch.restart_pause_limit);
    if (ended_at - restart.started_at >= launch.restart_pause_limit) restart.pauses->reset();
    restart.allowed_from = ended_at + restart.pauses->take();
}

// Whether a start again has been allowed and its pause has passed (without taking it).
bool restart_due(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch) {
    std::lock_guard lock(statics.restart_mutex);
    return statics.restart.allowed_from && now_of(launch) >= *statics.restart.allowed_from;
}

}  // namespace

milliseconds openrgb_foreign_server_grace(const platform::EnvLookup& env) {
    return pause_from(env, "HALVEX_OPENRGB_FOREIGN_GRACE_MS", kOpenRgbForeignServerGrace);
}

OpenRgbServerLaunch process_openrgb_server_launch() {
    OpenRgbServerLaunch launch;
    launch.module_installed = [] { return module_status::check_argb_module_status().installed; };
    launch.find_exe = [] { return module_status::find_openrgb_exe(); };
    launch.port = openrgb_port();
    launch.restart_pause = pause_from(platform::process_env, "HALVEX_OPENRGB_RESTART_PAUSE_MS", kOpenRgbRestartPause);
    launch.out = platform::write_stdout_line;
    launch.err = platform::write_stderr_line;
    // The connection watch (which resets the connection to the server that ended the moment
    // it closes) looks for a server and starts this one again once its pause has passed.
    launch.on_ended = [] { openrgb_client().start_looking(); };
    launch.on_started = [] { openrgb_client().note_own_server_started(); };
    launch.services_running = [] { return process_state::process_statics().SERVICES_RUNNING.load(); };
    return launch;
}

std::vector<std::string> openrgb_server_arguments(std::uint16_t port) {
    return {"--server", "--server-port", std::to_string(port), "--server-host", "127.0.0.1", "--noautoconnect"};
}

std::string openrgb_server_ended_line(std::uint32_t pid, std::optional<int> wait_status) {
    std::string how = "its end status is unknown";
    if (wait_status && WIFEXITED(*wait_status)) how = "exit code " + std::to_string(WEXITSTATUS(*wait_status));
    else if (wait_status && WIFSIGNALED(*wait_status)) how = "signal " + std::to_string(WTERMSIG(*wait_status));
    return "[ARGB Engine] Internal OpenRGB headless server (PID: " + std::to_string(pid) + ") ended by itself (" + how +
           "); it is started again after a pause.";
}

bool start_openrgb_server(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch) {
    // Asked for before every look of the connection watch and on every retry of a reconnect:
    // once started, nothing more is looked at until a start again is due.
    if (statics.OPENRGB_SERVER_LAUNCHED.load() && !restart_due(statics, launch)) return false;
    // The user's server that went may be restarting: its port stays its own meanwhile.
    if (openrgb_foreign_return_pending(statics, now_of(launch))) return false;
    if (!launch.module_installed || !launch.module_installed()) return false;
    auto probe = platform::tcp_connect(launch.host, launch.port, launch.probe_timeout);
    if (auto* fd = std::get_if<platform::UniqueFd>(&probe)) {
        platform::tcp_close_connection(std::move(*fd));
        return false;  // a server answers already, ours or the user's
    }
    // The slot stays locked from before the start is decided until the child is stored in it,
    // so that a stop meanwhile waits for the child and ends it instead of finding the slot
    // empty (and a stop that came first has taken back any start again). The stop sequence
    // clears SERVICES_RUNNING before it takes the slot: a start that finds it clear here would
    // come after the stop.
    auto slot = statics.OPENRGB_SERVER_CHILD.lock();
    if (launch.services_running && !launch.services_running()) return false;
    if (statics.OPENRGB_SERVER_LAUNCHED.exchange(true) && !take_restart(statics, launch)) return false;
    // An earlier watch is over but for its thread's return: its callback allowed this start
    // as its last step, and takes no lock after it.
    statics.watch.cancel();
    auto exe = launch.find_exe ? launch.find_exe() : std::nullopt;
    if (!exe) {
        if (launch.out) launch.out(OPENRGB_EXE_MISSING_LINE);
        return false;
    }
    platform::SpawnOptions options;
    options.program = exe->string();
    options.arguments = openrgb_server_arguments(launch.port);
    options.death_signal = SIGTERM;  // asked to end with the program, however it ends
    // It writes replies and notices to its clients; one that hangs up first must not end it.
    options.ignore_sigpipe = true;
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    if (!child) {
        if (launch.err) launch.err("[ARGB Engine] Failed to spawn internal OpenRGB server: " + ec.message());
        return false;
    }
    const pid_t pid = child->pid;
    statics.OPENRGB_SERVER_PID.store(static_cast<std::uint32_t>(pid));
    if (launch.out) launch.out("[ARGB Engine] Internal OpenRGB headless server spawned with PID: " + std::to_string(pid));
    if (launch.on_started) launch.on_started();
    {
        std::lock_guard lock(statics.restart_mutex);
        statics.restart.started_at = now_of(launch);
    }
    if (slot.poisoned()) return true;  // the handle is released; the server runs on unheld
    *slot = std::move(*child);
    // Watched from here on; a server that has already ended is seen at once (its callback
    // waits for this lock).
    (void)statics.watch.watch(**slot, [&statics, launch, pid] { server_ended(statics, launch, pid); });
    return true;
}

bool start_openrgb_server() { return start_openrgb_server(openrgb_server_statics(), process_openrgb_server_launch()); }

}  // namespace halvex::argb_hardware
