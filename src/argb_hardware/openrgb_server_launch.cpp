#include "argb_hardware/openrgb_server_launch.hpp"

#include <signal.h>

#include "module_status/module_places.hpp"
#include "module_status/module_status_check.hpp"
#include "platform/process_spawn.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::argb_hardware {

OpenRgbServerLaunch process_openrgb_server_launch() {
    OpenRgbServerLaunch launch;
    launch.module_installed = [] { return module_status::check_argb_module_status().installed; };
    launch.find_exe = [] { return module_status::find_openrgb_exe(); };
    launch.port = openrgb_port();
    launch.out = platform::write_stdout_line;
    launch.err = platform::write_stderr_line;
    return launch;
}

std::vector<std::string> openrgb_server_arguments(std::uint16_t port) {
    return {"--server", "--server-port", std::to_string(port), "--profile", "Halvex"};
}

void start_openrgb_server(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch) {
    if (!launch.module_installed || !launch.module_installed()) return;
    if (std::holds_alternative<platform::UniqueFd>(platform::tcp_connect(launch.host, launch.port, launch.probe_timeout)))
        return;  // a server answers already, ours or the user's
    if (statics.OPENRGB_SERVER_LAUNCHED.exchange(true)) return;
    auto exe = launch.find_exe ? launch.find_exe() : std::nullopt;
    if (!exe) {
        if (launch.out) launch.out(OPENRGB_EXE_MISSING_LINE);
        return;
    }
    platform::SpawnOptions options;
    options.program = exe->string();
    options.arguments = openrgb_server_arguments(launch.port);
    options.death_signal = SIGTERM;  // asked to end with the program, however it ends
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    if (!child) {
        if (launch.err) launch.err("[ARGB Engine] Failed to spawn internal OpenRGB server: " + ec.message());
        return;
    }
    statics.OPENRGB_SERVER_PID.store(static_cast<std::uint32_t>(child->pid));
    if (launch.out) launch.out("[ARGB Engine] Internal OpenRGB headless server spawned with PID: " + std::to_string(child->pid));
    auto slot = statics.OPENRGB_SERVER_CHILD.lock();
    if (slot.poisoned()) return;  // the handle is released; the server runs on unheld
    *slot = std::move(*child);
}

void start_openrgb_server() { start_openrgb_server(openrgb_server_statics(), process_openrgb_server_launch()); }

}  // namespace halvex::argb_hardware
