/*
 * Ends child processes held in slots: end_child_in_slot takes the child out under the slot's lock
 * and passes it to end_child, which kills it, waits for it and clears it.
 */
#include "platform/child_slot.hpp"

#include "platform/process_spawn.hpp"

namespace halvex::platform {

void end_child(ChildProcess& child) {
    (void)kill_process(child);
    (void)wait_process(child);
    // Assigning a fresh value closes the old handles and leaves pid at -1.
    child = ChildProcess{};
}

std::string slot_lock_failure(bool timed_out, std::chrono::milliseconds timeout) {
    if (timed_out) return "its lock was held for more than " + std::to_string(timeout.count()) + " ms";
    return "its lock was poisoned by a thread that failed holding it";
}

std::optional<pid_t> end_child_in_slot(ChildSlot& slot, const std::function<void(pid_t)>& announce,
                                       const std::function<void(std::string_view why)>& locked_out) {
    auto lock = slot.try_lock_for(kChildSlotLockTimeout);
    // A poisoned lock is treated like a timed-out one: the slot is left untouched.
    if (!lock || lock->poisoned()) {
        if (locked_out) locked_out(slot_lock_failure(!lock, kChildSlotLockTimeout));
        return std::nullopt;
    }
    std::optional<ChildProcess> child = std::exchange(**lock, std::nullopt);
    if (!child) return std::nullopt;
    pid_t pid = child->pid;
    if (announce) announce(pid);
    end_child(*child);
    return pid;
}

}  // namespace halvex::platform
