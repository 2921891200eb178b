#pragma once
// The application configuration compiled into the program, and the application context
// that start-up builds from it on a thread of its own and hands to the desktop shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config/icon_image.hpp"
#include "app_config/page_assets.hpp"
#include "app_config/semantic_version.hpp"

namespace halvex::app_config {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct MainWindowConfig {
    std::string label = "main";
    bool create = true;
    std::string page = "index.html";
    std::string title = "Halvex \u2014 Hardware Telemetry Monitor";
    double width = 1260, height = 780;
    double min_width = 1000, min_height = 640;
    bool center = true;
    bool visible = false;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool decorations = true;
    Rgba background_color{6, 8, 14, 255};
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool javascript_disabled = false;
};

struct UpdaterConfig {
    // Exactly one HTTPS manifest address, path "/brimsen/update.json".
    std::vector<std::string> endpoints;
    // Base64 of the two-line minisign public-key file (152 characters).
    std::string pubkey;
};

struct AppConfig {
    // The build's project version (CMakeLists.txt's project(VERSION)), the one source of every
    // version text of the program.
    std::string version = HALVEX_VERSION;
    std::string identifier = "com.halvex.monitor";
    std::vector<MainWindowConfig> windows;
    UpdaterConfig updater;
};

struct PackageInfo {
    SemanticVersion version;
};

struct AppContext {
    AppConfig config;
    const PageAssets* assets = nullptr;
    std::optional<IconImage> default_window_icon;
    PackageInfo package_info;

    const MainWindowConfig* window(const std::string& label) const;
};

// The update manifest's host, fixed at build time.
std::string update_host();
// The configuration proper.
AppConfig app_config();
// Fills every member; errors are thrown (a version that does not parse, …).
AppContext build_app_context(const PageAssets& assets);
// The body of the context thread.
AppContext context_thread_main(const PageAssets& assets);
// The context thread could not be created.
struct ContextThreadError : std::runtime_error {
    ContextThreadError() : std::runtime_error("unable to create thread with 8MiB stack") {}
};

// Runs context_thread_main on a thread with an 8 MiB stack and waits for it. Throws
// "unable to create thread with 8MiB stack" when the thread cannot be made; rethrows what
// the build threw.
AppContext build_app_context_on_context_thread(const PageAssets& assets);
// Runs fn on a new thread with an 8 MiB stack and waits for it; rethrows what fn threw.
void run_on_context_thread(const std::function<void()>& fn);

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

}  // namespace halvex::app_config
