#include "argb_hardware/openrgb_server_slot.hpp"

#include <string>

#include "platform/process_terminate.hpp"

namespace halvex::argb_hardware {

OpenRgbServerStatics& openrgb_server_statics() {
    static OpenRgbServerStatics instance;
    return instance;
}

std::uint32_t stop_openrgb_server(OpenRgbServerStatics& statics, const platform::LineWriter& out) {
    // Waits as long as a start may hold the slot through its spawn: the child it is starting
    // is then found here and ended.
    auto slot = statics.OPENRGB_SERVER_CHILD.try_lock_for(platform::kChildSlotLockTimeout);
    bool ended = false;
    if (slot && !slot->poisoned()) {
        if (auto child = std::exchange(**slot, std::nullopt)) {
            out("[ARGB Engine] Terminating internal OpenRGB headless server (PID: " + std::to_string(child->pid) + ")...");
            (void)platform::terminate_process(*child);
            ended = true;
        }
    } else {
        out("[ARGB Engine] Could not stop the internal OpenRGB headless server, it may still run: " +
            platform::slot_lock_failure(!slot, platform::kSlotLockTimeout));
    }
    {
        // Still under the slot's lock: a start waiting for it then finds no start again allowed.
        std::lock_guard lock(statics.restart_mutex);
        statics.restart.allowed_from.reset();
    }
    const std::uint32_t pid = statics.OPENRGB_SERVER_PID.exchange(0);
    slot.reset();
    // Outside the slot's lock: a watch that saw the end waits for that lock, finds the slot
    // empty and leaves it. Only the watch of the server ended here: once the slot was empty, a
    // watch is either over or belongs to a server started after this stop.
    if (ended) statics.watch.cancel();
    return pid;
}

std::uint32_t stop_openrgb_server() {
    return stop_openrgb_server(openrgb_server_statics(), platform::write_stdout_line);
}

bool openrgb_server_answers(const OpenRgbServerStatics& statics) { return statics.server_answers.load(); }
bool openrgb_server_answers() { return openrgb_server_answers(openrgb_server_statics()); }

void note_openrgb_server_answer(OpenRgbServerStatics& statics, bool answered) { statics.server_answers.store(answered); }

}  // namespace halvex::argb_hardware
