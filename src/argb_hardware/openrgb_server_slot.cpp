#include "argb_hardware/openrgb_server_slot.hpp"

#include <algorithm>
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
    // The watch of the server this stop finds (running, or ended by itself with its callback
    // still under way); a watch started later is a later server's.
    const std::uint64_t watched = statics.watch.current();
    if (slot && !slot->poisoned()) {
        if (auto child = std::exchange(**slot, std::nullopt)) {
            out("[ARGB Engine] Terminating internal OpenRGB headless server (PID: " + std::to_string(child->pid) + ")...");
            (void)platform::terminate_process_group(*child);
        }
    } else {
        out("[ARGB Engine] Could not stop the internal OpenRGB headless server, it may still run: " +
            platform::slot_lock_failure(!slot, platform::kSlotLockTimeout));
    }
    {
        // Under the slot's lock when the stop got it: a start waiting for the slot then finds no
        // start again allowed, and a watch's callback that has not yet allowed one never will
        // (it reads `stopped` under restart_mutex). When the wait ran out this runs without
        // it: the start that holds the slot is past that check, and its server may run on (the
        // line written above says so).
        std::lock_guard lock(statics.restart_mutex);
        statics.restart.allowed_from.reset();
        statics.restart.stopped = true;
    }
    const std::uint32_t pid = statics.OPENRGB_SERVER_PID.exchange(0);
    slot.reset();
    // Outside the slot's lock, which the watch's callback takes: a callback under way (the
    // server ended by itself before this stop) is waited for; a watch that had not seen an end
    // is ended without calling back.
    if (watched) statics.watch.cancel_if(watched);
    return pid;
}

std::uint32_t stop_openrgb_server() {
    return stop_openrgb_server(openrgb_server_statics(), platform::write_stdout_line);
}

bool openrgb_server_answers(const OpenRgbServerStatics& statics) { return statics.server_answers.load(); }
bool openrgb_server_answers() { return openrgb_server_answers(openrgb_server_statics()); }

void note_openrgb_server_answer(OpenRgbServerStatics& statics, bool answered) {
    // Ours only binds a port nothing answers on: while it runs, whatever answers is ours.
    if (answered) statics.own_server_answered.store(statics.OPENRGB_SERVER_PID.load() != 0);
    statics.server_answers.store(answered);
}

void note_openrgb_server_lost(OpenRgbServerStatics& statics, std::chrono::milliseconds grace,
                              std::chrono::steady_clock::time_point now) {
    note_openrgb_server_answer(statics, false);
    if (statics.own_server_answered.load()) return;
    std::lock_guard lock(statics.restart_mutex);
    statics.foreign_return_until = now + grace;
}

bool openrgb_foreign_return_pending(OpenRgbServerStatics& statics, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(statics.restart_mutex);
    return statics.foreign_return_until && now < *statics.foreign_return_until;
}

std::optional<std::chrono::steady_clock::time_point> openrgb_server_start_due(OpenRgbServerStatics& statics) {
    std::lock_guard lock(statics.restart_mutex);
    auto due = statics.restart.allowed_from;
    // The grace matters while a start is possible at all: the first, or one again.
    if (statics.foreign_return_until && (due || !statics.OPENRGB_SERVER_LAUNCHED.load()))
        due = due ? std::max(*due, *statics.foreign_return_until) : *statics.foreign_return_until;
    return due;
}

}  // namespace halvex::argb_hardware
