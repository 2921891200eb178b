#pragma once
// Ending a child of ours politely, with whatever it started in its process group (a launcher
// script's server among them): SIGTERM to the group, a short grace to let them close their
// files and sockets, then SIGKILL to what is left; the child is reaped in every case.
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/child_process.hpp"

namespace halvex::platform {

inline constexpr std::chrono::milliseconds kTerminateGrace{1500};

// Answers the child's wait status, or nothing when it could not be waited for. A child that
// has already ended is simply reaped (and the rest of its group ended). The handles are
// released afterwards. Returns once the group is empty, or `grace` after SIGKILL went to what
// was left of it.
std::optional<int> terminate_process_group(ChildProcess& child, std::chrono::milliseconds grace = kTerminateGrace);

// Ends what is left of process group `group` once its leader (a child of ours, spawned in a
// group of its own) has ended and been reaped: SIGTERM, up to `grace` for the members to end,
// then SIGKILL and up to `grace` more until none is left. Nothing when the group is empty.
void end_process_group_members(pid_t group, std::chrono::milliseconds grace = kTerminateGrace);

}  // namespace halvex::platform
