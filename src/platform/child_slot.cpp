#include "platform/child_slot.hpp"

#include "platform/process_spawn.hpp"

namespace halvex::platform {

void end_child(ChildProcess& child) {
    (void)kill_process(child);
    (void)wait_process(child);
    child = ChildProcess{};
}

std::optional<pid_t> end_child_in_slot(ChildSlot& slot, const std::function<void(pid_t)>& announce) {
    auto lock = slot.try_lock_for(kChildSlotLockTimeout);
    if (!lock || lock->poisoned()) return std::nullopt;
    std::optional<ChildProcess> child = std::exchange(**lock, std::nullopt);
    if (!child) return std::nullopt;
    pid_t pid = child->pid;
    if (announce) announce(pid);
    end_child(*child);
    return pid;
}

}  // namespace halvex::platform
