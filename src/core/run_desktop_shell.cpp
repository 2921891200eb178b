// The hand-over from start-up to the desktop shell: the shell is assembled with the
// program's handlers, the application context is built on its own 8 MiB thread, and the
// shell's event loop runs for the rest of the process.
#include <iostream>

#include "app_config/app_config.hpp"
#include "core/invoke_handler.hpp"
#include "core/second_start.hpp"
#include "core/setup_app.hpp"
#include "core/shell_handover.hpp"
#include "core/stop_sequence.hpp"
#include "shell/shell_factory.hpp"

namespace halvex::core {

namespace {

core::WindowEvent to_lib_event(shell::WindowEventKind kind) {
    switch (kind) {
        case shell::WindowEventKind::CloseRequested: return core::WindowEvent::CloseRequested;
        case shell::WindowEventKind::Destroyed: return core::WindowEvent::Destroyed;
        default: return core::WindowEvent::Other;
    }
}

core::RunEvent to_lib_event(shell::RunEventKind kind) {
    switch (kind) {
        case shell::RunEventKind::ExitRequested: return core::RunEvent::ExitRequested;
        case shell::RunEventKind::Exit: return core::RunEvent::Exit;
        default: return core::RunEvent::Other;
    }
}

}  // namespace

shell::ShellHandlers assemble_shell(sidecar_channel::SidecarSnapshotHandle snapshot, AppServices& services) {
    shell::ShellHandlers handlers;
    handlers.window_event = [&services](shell::Window& window, shell::WindowEvent& event) {
        event.prevent_close = handle_window_event(window, to_lib_event(event.kind), services.tray);
    };
    handlers.setup = [snapshot = std::move(snapshot), &services](shell::App& app) {
        return setup_app(app, snapshot, services);
    };
    // The updater's settings live in the application context (AppConfig::updater); the
    // update commands build the updater from them when they run.
    handlers.dispatcher = invoke_handler;
    // However many lighting calls wait on the hardware, the page can still end the program.
    handlers.always_admitted = always_admitted_command;
    handlers.run_event = [](shell::App&, shell::RunEvent& event) { handle_run_event(to_lib_event(event.kind)); };
    return handlers;
}

void run_desktop_shell(sidecar_channel::SidecarSnapshotHandle snapshot, std::unique_ptr<shell::FirstInstance> first) {
    // Lives as long as the app: the loop ends before the process's objects go.
    AppServices services;
    shell::ShellHandlers handlers = assemble_shell(std::move(snapshot), services);

    app_config::AppContext context;
    try {
        context = app_config::build_app_context_on_context_thread(app_config::PAGE_ASSETS);
    } catch (const app_config::ContextThreadError&) {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "[Halvex] The generated application context failed during its creation: " << e.what()
                  << std::endl;
        leave_process(101);
    }

    std::unique_ptr<shell::HostedApp> app;
    try {
        app = shell::build_shell_app(std::move(context), std::move(handlers));
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("error while building the Halvex application: ") + e.what());
    }
    if (first) answer_later_starts(*first, *app);
    const int code = app->run_event_loop();
    // The objects the telemetry loop uses are left to the process's end: the loop ends first.
    services.stop();
    leave_process(code);
}

}  // namespace halvex::core
