#pragma once
// The shell's set-up hook: the tray with its menu, the main window's size and place, the
// delayed reveal of the main window and the start of the telemetry loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_gate.hpp"
#include "shell/shell_app.hpp"
#include "shell/tray.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"
#include "telemetry/telemetry_loop.hpp"

namespace halvex::core {

inline constexpr const char* TRAY_ID = "halvex-tray";
inline constexpr const char* TRAY_TOOLTIP = "Halvex \u2014 Hardware Telemetry & ARGB Studio";
inline constexpr const char* MAIN_WINDOW_LABEL = "main";
inline constexpr int REVEAL_DELAY_MS = 600;

// What the tray's "rescan" and "exit_all" items do; tests replace them.
struct TrayActions {
    std::function<void()> rescan;
    std::function<void()> exit_all;
};
TrayActions default_tray_actions();

// The tray menu, in order: four items and two separators.
std::vector<shell::TrayMenuEntry> tray_menu_entries();

// What the set-up starts that reaches into the app: the telemetry loop (its events) and the
// delayed reveal (the window). Whoever destroys the app holds this and stops it first (the
// destructor stops it too, so declared after the app it goes before it): the stop waits for a
// cycle or a reveal under way, and none runs after it.
class AppServices {
public:
    AppServices() = default;
    ~AppServices() { stop(); }
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    void stop();

    std::unique_ptr<telemetry::TelemetryLoop> telemetry;
    std::shared_ptr<platform::RunGate> reveal = std::make_shared<platform::RunGate>();
    // Whether the tray icon was built (main thread): only then can a hidden window be brought
    // back, so only then does a close request hide it.
    bool tray = false;
};

// Error text when the main window had to be built and could not be. What it starts is kept in
// services.
std::optional<std::string> setup_app(shell::App& app, sidecar_channel::SidecarSnapshotHandle snapshot,
                                     AppServices& services);

// The telemetry loop's way to the page (the app's feed events) and its timer (the app's
// runtime timer thread).
telemetry::TelemetryOutlet telemetry_outlet(shell::App& app);
// Error text when the tray could not be built.
std::optional<std::string> build_tray(shell::App& app, TrayActions actions = default_tray_actions());
void on_tray_menu_event(shell::App& app, const std::string& id, const TrayActions& actions);
// What the tray's "show" does: the main window, when it exists, shown, unminimized and focused.
void bring_main_window_forward(shell::App& app);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
// Starts the task that shows and focuses the window 600 ms from now, through the gate.
void delayed_window_reveal(shell::App& app, shell::Window* window, std::shared_ptr<platform::RunGate> gate);

}  // namespace halvex::core
