#pragma once
// Ending a child of ours politely: SIGTERM, a short grace to let it close its files and
// sockets, then SIGKILL; reaped in every case.
#include <chrono>
#include <optional>

#include "platform/child_process.hpp"

namespace halvex::platform {

inline constexpr std::chrono::milliseconds kTerminateGrace{1500};

// Answers the wait status, or nothing when the child could not be waited for. A child that
// has already ended is simply reaped. The handles are released afterwards.
std::optional<int> terminate_process(ChildProcess& child, std::chrono::milliseconds grace = kTerminateGrace);

}  // namespace halvex::platform
