#pragma once
// The window host: GTK 3 windows with a WebKitGTK view each. The page comes from the page
// files through the "halvex" URI scheme; the document-start script gives the page
// __SHELL__; calls come in as script messages and are honoured only from the main frame of
// our own origin with the run's nonce; events and replies go back by evaluating script on
// the GTK thread. A page nobody can see takes its telemetry later, all at once (see
// PageScriptQueue), so that the web engine is not woken for it.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "shell/page_script_queue.hpp"
#include "shell/shell_host.hpp"
#include "shell/tray.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace halvex::shell {

inline constexpr const char* PAGE_SCHEME = "halvex";
inline constexpr const char* PAGE_ORIGIN = "halvex://app";
// The most feed readings that wait for a page nobody sees: the page's longest history, a
// minute of readings at the fastest poll rate (200 ms).
inline constexpr std::size_t HELD_FEED_READINGS = 300;

class GtkApp;

class GtkWebWindow : public Window {
public:
    GtkWebWindow(GtkApp& app, const app_config::MainWindowConfig& config);
    ~GtkWebWindow() override;

    std::string label() const override { return label_; }
    bool show() override;
    bool hide() override;
    bool minimize() override;
    bool unminimize() override;
    bool maximize() override;
    bool unmaximize() override;
    bool set_focus() override;
    bool center() override;
    bool set_size(double width, double height) override;
    bool close() override;
    // Ends the window now, with no close request (the program's handler let it close).
    void destroy();
    bool is_visible() const override;
    bool is_maximized() const override;

    GtkWidget* widget() const { return window_; }
    WebKitWebView* view() const { return view_; }
    bool destroyed() const { return window_ == nullptr; }
    // Runs script in the page (GTK thread): at once, after any held feed readings.
    void send(const std::string& script);
    // Runs a feed reading's script in the page (GTK thread): at once while the page is on
    // screen, else later with the other held readings.
    void send_feed(const std::string& script);
    // The feed readings waiting for the page to be seen.
    std::size_t held_feed_readings() const { return scripts_.held(); }
    // Whether the page is on screen: the view is taken off screen while the window is
    // iconified, withdrawn or fully covered, and so the page is hidden and renders nothing.
    bool page_on_screen() const;

private:
    friend class GtkApp;
    static void on_destroy(GtkWidget*, void* data);
    static int on_window_state(GtkWidget*, void* event, void* data);
    static int on_visibility(GtkWidget*, void* event, void* data);
    static void on_view_map(GtkWidget*, void* data);
    void follow_sight();
    void evaluate(const std::string& script);
    GtkApp& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    unsigned window_state_ = 0;  // GdkWindowState bits of the last state event
    int visibility_ = 0;         // GdkVisibilityState of the last visibility event
    PageScriptQueue scripts_{HELD_FEED_READINGS};
};

class GtkApp : public HostedApp {
public:
    GtkApp(app_config::AppContext context, ShellHandlers handlers);
    ~GtkApp() override;

    Window* get_window(const std::string& label) override;
    void emit(const std::string& event, const std::string& payload_json) override;
    void emit_feed(const std::string& event, const std::string& payload_json) override;
    Window* build_window(const app_config::MainWindowConfig& config, std::string& error) override;
    TrayHost* tray_host() override { return tray_.get(); }

    WebKitWebContext* web_context() const { return web_context_; }
    const std::string& nonce() const { return nonce_; }
    const std::string& internal_name() const { return internal_name_; }
    const std::string& bridge_script() const { return bridge_script_; }
    // Whether the web views composite with the GPU (decided once, from the display's GL).
    // Without it the page is asked to stand still (reduced motion; see the .cpp).
    bool hardware_acceleration() const { return hardware_acceleration_; }
    // One script message from a page (GTK thread).
    void handle_script_message(GtkWebWindow& window, const std::string& nonce, double id, const std::string& message);

private:
    // Runs deliver(window) for every window on the GTK thread.
    void to_every_window(std::function<void(GtkWebWindow&)> deliver);
    std::string event_script(const std::string& event, const std::string& payload_json) const;
    WebKitWebContext* web_context_ = nullptr;
    std::string nonce_;
    std::string internal_name_;
    std::string bridge_script_;
    bool hardware_acceleration_ = false;
    std::list<std::unique_ptr<GtkWebWindow>> windows_;
    std::unique_ptr<TrayHost> tray_;
};

// Whether GTK can open the display.
bool gtk_host_available();
// The window host with the windows of the configuration created (hidden).
std::unique_ptr<HostedApp> build_gtk_app(app_config::AppContext context, ShellHandlers handlers);

// Where the web view keeps its data between runs (local storage, caches).
std::string web_data_dir(const std::string& identifier);

}  // namespace halvex::shell
