#pragma once
// The events that the shell hands to the program's window-event and run-event handlers.
namespace halvex::shell {

class App;
class Window;

enum class WindowEventKind {
    CloseRequested,  // the close button, Alt+F4 or a close request; the handler may prevent it
    Destroyed,
    Other,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    // Set by the handler to keep the window from closing (CloseRequested only).
    bool prevent_close = false;
};

enum class RunEventKind {
    Ready,
    ExitRequested,
    Exit,
    Other,
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Other;
};

}  // namespace halvex::shell
