#include "shell/shell_factory.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>

#include "shell/browser_host.hpp"
#include "shell/gtk_window_host.hpp"

namespace halvex::shell {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int browser_port_from_env() {
    std::string text = env("HALVEX_BROWSER_PORT");
    if (text.empty()) return 0;
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        std::cerr << "[Halvex] Ignoring HALVEX_BROWSER_PORT=\"" << text << "\": not a port number\n";
        return 0;
    }
    return port;
}

std::unique_ptr<HostedApp> build_browser_app(app_config::AppContext context, ShellHandlers handlers) {
    auto windows = context.config.windows;
    auto app = std::make_unique<BrowserApp>(std::move(context), std::move(handlers),
                                            BrowserHostOptions{browser_port_from_env(), {}, {}});
    for (const auto& config : windows) {
        if (!config.create) continue;
        std::string error;
        if (!app->build_window(config, error)) throw std::runtime_error(error);
    }
    std::cout << "[Halvex] Dashboard: " << app->dashboard_url() << std::endl;
    return app;
}

}  // namespace

bool browser_host_requested() {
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
