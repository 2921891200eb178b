/*
 * Chooses and builds the shell host for this run. The GTK host is used unless HALVEX_SHELL=browser
 * is set, neither DISPLAY nor WAYLAND_DISPLAY is set, or the display cannot be opened. In those
 * cases the browser host is built with its port taken from HALVEX_BROWSER_PORT, then each
 * configured window marked create is built, and the dashboard address is printed.
 */
#include "shell/shell_factory.hpp"

#include <iostream>
#include <string>

#include "platform/env_number.hpp"
#include "shell/browser_host.hpp"
#include "shell/gtk_window_host.hpp"

namespace halvex::shell {

namespace {

// An unset or empty variable gives 0. A text that env_whole_number rejects (limit 65535), or the
// value 0, is reported on stderr and also gives 0.
int browser_port_from_env() {
    const std::string text = platform::process_env("HALVEX_BROWSER_PORT").value_or("");
    if (text.empty()) return 0;
    const auto port = platform::env_whole_number(platform::process_env, "HALVEX_BROWSER_PORT", 65535);
    if (!port || *port == 0) {
        std::cerr << "[Halvex] Ignoring HALVEX_BROWSER_PORT=\"" << text << "\": not a port number\n";
        return 0;
    }
    return static_cast<int>(*port);
}

std::unique_ptr<HostedApp> build_browser_app(app_config::AppContext context, ShellHandlers handlers) {
    // The window list is copied first because context is moved into the BrowserApp on the next
    // line.
    auto windows = context.config.windows;
    auto app = std::make_unique<BrowserApp>(std::move(context), std::move(handlers),
                                            BrowserHostOptions{browser_port_from_env(), {}, {}});
    for (const auto& config : windows) {
        if (!config.create) continue;
        std::string error;
        // The first window that fails to build throws its error, so no app is returned.
        if (!app->build_window(config, error)) throw std::runtime_error(error);
    }
    std::cout << "[Halvex] Dashboard: " << app->dashboard_url() << std::endl;
    return app;
}

}  // namespace

bool browser_host_requested() {
    auto env = [](const char* name) { return platform::process_env(name).value_or(""); };
    // HALVEX_SHELL=browser wins even when a display exists. Otherwise the browser host is chosen
    // only when both display variables are unset or empty.
    if (env("HALVEX_SHELL") == "browser") return true;
    return env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty();
}

std::unique_ptr<HostedApp> build_shell_app(app_config::AppContext context, ShellHandlers handlers) {
    if (!browser_host_requested()) {
        if (gtk_host_available()) return build_gtk_app(std::move(context), std::move(handlers));
        std::cerr << "[Halvex] The display cannot be opened; serving the dashboard to a browser instead\n";
    }
    return build_browser_app(std::move(context), std::move(handlers));
}

}  // namespace halvex::shell
