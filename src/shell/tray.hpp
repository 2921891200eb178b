#pragma once
// The desktop's tray as the program uses it: one icon with a tooltip and a menu, a menu
// handler and an icon handler. Tray hosts report what their desktop tells them; a host
// whose desktop reports no clicks simply never calls the icon handler.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_config/icon_image.hpp"

namespace halvex::shell {

struct TrayMenuEntry {
    bool separator = false;
    std::string id;
    std::string text;
    bool enabled = true;
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;  // clicks only
};

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    app_config::IconImage icon;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click = true;
    std::function<void(const std::string& item_id)> on_menu_event;  // main thread
    std::function<void(const TrayIconEvent&)> on_icon_event;        // main thread
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Builds the icon and keeps it for the life of the process; the error text on failure.
    virtual std::optional<std::string> build(TrayIconSpec spec) = 0;
};

}  // namespace halvex::shell
