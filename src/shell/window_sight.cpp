/*
 * Masks the toolkit's window state against iconified and withdrawn, then rules out full obscuring;
 * a partly covered window still counts as seen.
 */
#include "shell/window_sight.hpp"

namespace halvex::shell {

bool page_can_be_seen(GdkWindowState state, GdkVisibilityState visibility) {
    constexpr int out_of_sight = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
    return (state & out_of_sight) == 0 && visibility != GDK_VISIBILITY_FULLY_OBSCURED;
}

}  // namespace halvex::shell
