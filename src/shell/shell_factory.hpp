#pragma once
// Builds the shell application: the GTK window host when a display is available, else (or
// with HALVEX_SHELL=browser) the browser host on 127.0.0.1.
#include <memory>

#include "shell/shell_host.hpp"

namespace halvex::shell {

// Throws when the shell cannot be built.
std::unique_ptr<HostedApp> build_shell_app(app_config::AppContext context, ShellHandlers handlers);

// Whether this run uses the browser host (HALVEX_SHELL=browser, or no display).
bool browser_host_requested();

}  // namespace halvex::shell
