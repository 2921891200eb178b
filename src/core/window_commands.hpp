#pragma once
// The window commands: each acts on the calling page's window and ignores what the window
// answers; the reply is always null.
namespace halvex::shell {
class Window;
}

namespace halvex::core {

// Show, then focus.
void app_ready(shell::Window& window);
void minimize_window(shell::Window& window);
// Unmaximize a maximized window, maximize any other (also when the question fails).
void toggle_maximize_window(shell::Window& window);
// A close request: the window-event handler turns it into hiding the window.
void close_window(shell::Window& window);

}  // namespace halvex::core
