#pragma once
// A slot that holds a child process of ours until a stop takes it out and ends it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/guarded.hpp"

namespace halvex::platform {

using ChildSlot = Guarded<std::optional<ChildProcess>>;

// How long a stop waits for a slot lock before it leaves the slot alone: long enough for a
// concurrent stop to end its process, short enough that a holder stuck in a write, or the
// failing thread itself, never blocks the stop.
inline constexpr std::chrono::milliseconds kSlotLockTimeout{500};
// A child slot's lock is held by its launcher through the whole start of the child (so that a
// stop meanwhile waits for the child instead of finding the slot empty); on a loaded machine
// that start can take far longer than half a second. Its only other holder is a stop.
inline constexpr std::chrono::milliseconds kChildSlotLockTimeout{5000};

// Takes the child out of the slot, calls announce with its pid, kills it, waits for it and
// releases its handles, all under the slot's lock. Answers the pid that was ended, or nothing
// when the slot held none. When the lock cannot be had within kChildSlotLockTimeout, or is
// poisoned, the slot is left alone and locked_out says why. Failures of the kill ignored.
std::optional<pid_t> end_child_in_slot(ChildSlot& slot, const std::function<void(pid_t)>& announce,
                                       const std::function<void(std::string_view why)>& locked_out = {});

// Why a slot's lock could not be had, for the log: "its lock was held for more than 500 ms", or
// "its lock was poisoned by a thread that failed holding it".
std::string slot_lock_failure(bool timed_out, std::chrono::milliseconds timeout);

// Kills, waits for and releases one child; failures ignored.
void end_child(ChildProcess& child);

}  // namespace halvex::platform
