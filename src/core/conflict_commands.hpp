#pragma once
// The page's on-demand Conflict Guard run.
#include <string>
#include <vector>

#include "argb_hardware/conflict_guard.hpp"
#include "platform/log_line.hpp"

namespace halvex::core {

// Stops the conflicting services, then closes the conflicting processes; logs the names
// closed, when any, and answers them in the order closed.
std::vector<std::string> close_conflicting_rgb_apps(argb_hardware::ConflictGuard& guard,
                                                    const platform::LineWriter& out);
std::vector<std::string> close_conflicting_rgb_apps();

}  // namespace halvex::core
