/*
 * Holds the shell's set-up hook and the pieces it starts. These are the tray icon with its menu
 * and click handling, the main window (resized and centred, or built hidden), a reveal 600 ms
 * later through a RunGate, and the telemetry loop. The loop sends its output through the app's
 * feed events and runtime timer. AppServices keeps the loop and the gate. setup_app stops whatever
 * an earlier call left there before replacing it, and stop() ends both so no reveal or cycle runs
 * afterwards.
 */
#include "core/setup_app.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "app_config/app_config.hpp"
#include "argb/lighting_rescan.hpp"
#include "shell/async_runtime.hpp"

#include "core/command_thread.hpp"
#include "core/stop_sequence.hpp"
#include "platform/thread_guard.hpp"
#include "telemetry/telemetry_loop.hpp"

namespace halvex::core {

namespace {

void show_unminimize_focus(shell::Window& window) {
    window.show();
    window.unminimize();
    window.set_focus();
}

}  // namespace

TrayActions default_tray_actions() {
    TrayActions actions;
    // The rescan can wait seconds on the hardware, so it runs on the lighting command thread
    // in turn with the page's lighting commands, never on the window's thread. The new state is not shown
    // anywhere from the tray: it is dropped.
    actions.rescan = [] { lighting_command_thread().post([] { (void)argb::resync_lighting_hardware(); }); };
    actions.exit_all = [] {
        std::cout << "[Halvex Tray] Complete exit requested. Terminating all background services and processes..."
                  << std::endl;
        exit_all_services();
    };
    return actions;
}

std::vector<shell::TrayMenuEntry> tray_menu_entries() {
    // These ids are the strings on_tray_menu_event compares against, so a renamed id here would do
    // nothing there.
    return {
        {false, "show", "Open Halvex Dashboard", true},
        {false, "hide", "Hide to System Tray", true},
        {true, "", "", true},
        {false, "rescan", "Re-Sync Hardware & ARGB", true},
        {true, "", "", true},
        {false, "exit_all", "Exit & Stop All Services", true},
    };
}

std::optional<std::string> build_tray(shell::App& app, TrayActions actions) {
    shell::TrayHost* host = app.tray_host();
    // The returned text is only reported as a warning by setup_app, which then leaves
    // services.tray false.
    if (!host) return std::string("no system tray is available on this desktop");
    const app_config::IconImage* icon = app.default_window_icon();
    if (!icon) return std::string("No default window icon");
    shell::TrayIconSpec spec;
    spec.id = TRAY_ID;
    spec.tooltip = TRAY_TOOLTIP;
    spec.icon = *icon;
    spec.menu = tray_menu_entries();
    // Left clicks go to on_tray_icon_event instead of opening the menu.
    spec.menu_on_left_click = false;
    // The app is captured by reference and the actions by move, so these handlers must not outlive
    // the app.
    spec.on_menu_event = [&app, actions = std::move(actions)](const std::string& id) {
        on_tray_menu_event(app, id, actions);
    };
    spec.on_icon_event = [&app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
    return host->build(std::move(spec));
}

void bring_main_window_forward(shell::App& app) {
    if (auto* window = app.get_window(MAIN_WINDOW_LABEL)) show_unminimize_focus(*window);
}

void on_tray_menu_event(shell::App& app, const std::string& id, const TrayActions& actions) {
    if (id == "show") {
        bring_main_window_forward(app);
    } else if (id == "hide") {
        if (auto* window = app.get_window(MAIN_WINDOW_LABEL)) window->hide();
    } else if (id == "rescan") {
        if (actions.rescan) actions.rescan();
    } else if (id == "exit_all") {
        if (actions.exit_all) actions.exit_all();
    }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    if (event.button != shell::MouseButton::Left) return;
    auto* window = app.get_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    // Only the release of a single click toggles: a visible window hides, a hidden one is shown,
    // unminimized and focused. A double click always brings it forward.
    if (event.kind == shell::TrayIconEventKind::Click && event.state == shell::MouseButtonState::Up) {
        if (window->is_visible()) window->hide();
        else show_unminimize_focus(*window);
    } else if (event.kind == shell::TrayIconEventKind::DoubleClick) {
        show_unminimize_focus(*window);
    }
}

void delayed_window_reveal(shell::App& app, shell::Window* window, std::shared_ptr<platform::RunGate> gate) {
    // The shared pointer keeps the gate alive for the delayed task even after services has
    // replaced its own.
    app.runtime().spawn_after(std::chrono::milliseconds(REVEAL_DELAY_MS), [&app, window, gate = std::move(gate)] {
        platform::run_guarded("delayed_window_reveal", [&app, window, &gate] {
            (void)gate->run([&app, window] {
                // The window calls are posted to the main thread rather than made on the runtime's
                // thread.
                app.run_on_main([window] {
                    window->show();
                    window->set_focus();
                });
            });
        });
    });
}

void AppServices::stop() {
    // Before the first set-up there is no loop to stop.
    if (telemetry) telemetry->stop();
    reveal->close();
}

telemetry::TelemetryOutlet telemetry_outlet(shell::App& app) {
    telemetry::TelemetryOutlet outlet;
    outlet.emit_feed = [&app](const std::string& event, const std::string& payload_json) {
        app.emit_feed(event, payload_json);
    };
    // The runtime is held by pointer, so the timer depends on the app staying alive while the loop
    // runs.
    outlet.arm_timer = [runtime = &app.runtime()](std::chrono::milliseconds delay, std::function<void()> next) {
        runtime->spawn_on_timer(delay, std::move(next));
    };
    return outlet;
}

std::optional<std::string> setup_app(shell::App& app, sidecar_channel::SidecarSnapshotHandle snapshot,
                                     AppServices& services) {
    // What an earlier set-up of the same holder started ends here.
    services.stop();
    // A fresh gate, because the stop above closed the previous one.
    services.reveal = std::make_shared<platform::RunGate>();
    const auto tray_error = build_tray(app);
    // handle_window_event hides the window on close only when this is true; otherwise it
    // minimizes, since a hidden window could not be brought back.
    services.tray = !tray_error;
    if (tray_error) std::cerr << "[Halvex Tray] Warning: Failed to initialize system tray: " << *tray_error << std::endl;

    shell::Window* window = app.get_window(MAIN_WINDOW_LABEL);
    if (window) {
        // An existing window is resized to 1260 x 780 and centred. A built one takes its size from
        // the config and starts hidden until the reveal.
        window->set_size(1260, 780);
        window->center();
    } else {
        app_config::MainWindowConfig config;  // "main", index.html, the title, 1260 x 780, min 1000 x 640, hidden
        std::string error;
        window = app.build_window(config, error);
        // On this failure neither the reveal nor the telemetry loop has been started.
        if (!window) return error;
    }

    // The gate shared with services is what lets services.stop cancel this reveal.
    delayed_window_reveal(app, window, services.reveal);

    services.telemetry = telemetry::start_telemetry_loop(telemetry_outlet(app), std::move(snapshot));
    return std::nullopt;
}

}  // namespace halvex::core
