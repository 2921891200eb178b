/*
 * Forwards each window command to the shell's Window and discards every result, so a failed show,
 * focus, resize or close is not reported.
 */
#include "core/window_commands.hpp"

#include "shell/shell_app.hpp"

namespace halvex::core {

void app_ready(shell::Window& window) {
    (void)window.show();
    (void)window.set_focus();
}

void minimize_window(shell::Window& window) { (void)window.minimize(); }

void toggle_maximize_window(shell::Window& window) {
    if (window.is_maximized()) (void)window.unmaximize();
    else (void)window.maximize();
}

void close_window(shell::Window& window) { (void)window.close(); }

}  // namespace halvex::core
