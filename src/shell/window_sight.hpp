#pragma once
// Whether anyone can see a window's page, from what the toolkit reports about the window.
// A page nobody can see is not rendered: the web view is taken off screen until the window
// shows again.
#include <gdk/gdk.h>

namespace halvex::shell {

// False while the window is iconified, withdrawn (hidden, to the tray among others) or fully
// covered by other windows.
bool page_can_be_seen(GdkWindowState state, GdkVisibilityState visibility);

}  // namespace halvex::shell
