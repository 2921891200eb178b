#pragma once
// What the rest of the program sees of the desktop shell: windows by label, events to the
// page, and work posted to the shell's main (event-loop) thread. The GTK window host and
// the browser host both provide it; tests provide their own.
#include <functional>
#include <string>

namespace halvex::app_config {
struct AppContext;
struct IconImage;
struct MainWindowConfig;
}  // namespace halvex::app_config

namespace halvex::shell {

class AsyncRuntime;
class TrayHost;

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    // Each operation answers false when the shell could not carry it out.
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool minimize() = 0;
    virtual bool unminimize() = 0;
    virtual bool maximize() = 0;
    virtual bool unmaximize() = 0;
    virtual bool set_focus() = 0;
    virtual bool center() = 0;
    virtual bool set_size(double width, double height) = 0;  // inner size, logical units
    virtual bool close() = 0;                                  // a close request, as the close button
    virtual bool is_visible() const = 0;
    virtual bool is_maximized() const = 0;
};

class App {
public:
    virtual ~App() = default;
    // nullptr when no window has that label.
    virtual Window* get_window(const std::string& label) = 0;
    // Sends an event to every page listener; callable from any thread.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // Sends one reading of a steady feed (telemetry), as emit; a page nobody can see may take
    // it later, with the readings after it, all in order. Callable from any thread.
    virtual void emit_feed(const std::string& event, const std::string& payload_json) { emit(event, payload_json); }
    // Runs fn on the shell's main thread; callable from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
    virtual AsyncRuntime& runtime() = 0;

    // The address a browser opens the dashboard at, when this shell serves it to one; empty when
    // it shows a window.
    virtual std::string dashboard_url() const { return {}; }
    // The tray of the desktop, or nullptr when this shell has none.
    virtual TrayHost* tray_host() { return nullptr; }
    // The application context the shell was built from, or nullptr when there is none.
    virtual const app_config::AppContext* app_context() const { return nullptr; }
    // The application's default window icon, or nullptr when there is none.
    virtual const app_config::IconImage* default_window_icon() const { return nullptr; }
    // Builds a window from its configuration (main thread). On failure: nullptr, with the
    // reason in error.
    virtual Window* build_window(const app_config::MainWindowConfig&, std::string& error) {
        error = "this shell cannot build windows";
        return nullptr;
    }
};

}  // namespace halvex::shell
