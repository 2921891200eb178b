/*
 * Checks page_can_be_seen against a table of window state bits and visibility states. The page
 * counts as seen unless the window is iconified, withdrawn or fully obscured. Extra bits such as
 * maximized, focused, fullscreen, above or sticky make no difference.
 */
#include "shell/window_sight.hpp"

#include <gtest/gtest.h>

using namespace halvex::shell;

TEST(WindowSight, ThePageIsSeenOnlyWhileTheWindowIsMappedAndNotFullyCovered) {
    struct Case {
        int state;
        GdkVisibilityState visibility;
        bool seen;
    };
    const Case cases[] = {
        {0, GDK_VISIBILITY_UNOBSCURED, true},
        {0, GDK_VISIBILITY_PARTIAL, true},
        {GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FOCUSED, GDK_VISIBILITY_UNOBSCURED, true},
        {GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_STICKY, GDK_VISIBILITY_PARTIAL, true},
        {GDK_WINDOW_STATE_ICONIFIED, GDK_VISIBILITY_UNOBSCURED, false},
        {GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED, GDK_VISIBILITY_UNOBSCURED, false},
        {GDK_WINDOW_STATE_WITHDRAWN, GDK_VISIBILITY_UNOBSCURED, false},
        {0, GDK_VISIBILITY_FULLY_OBSCURED, false},
        {GDK_WINDOW_STATE_FOCUSED, GDK_VISIBILITY_FULLY_OBSCURED, false},
    };
    for (const auto& c : cases) {
        // The state is held as an int so the table can OR flags together, then cast back to
        // GdkWindowState; the message names the row that failed.
        EXPECT_EQ(page_can_be_seen(static_cast<GdkWindowState>(c.state), c.visibility), c.seen)
            << "state " << c.state << ", visibility " << c.visibility;
    }
}
