#include "argb_hardware/openrgb_server_slot.hpp"

#include <string>

#include "platform/process_terminate.hpp"

namespace halvex::argb_hardware {

OpenRgbServerStatics& openrgb_server_statics() {
    static OpenRgbServerStatics instance;
    return instance;
}

std::uint32_t stop_openrgb_server(OpenRgbServerStatics& statics, const platform::LineWriter& out) {
    if (auto slot = statics.OPENRGB_SERVER_CHILD.try_lock_for(platform::kSlotLockTimeout); slot && !slot->poisoned()) {
        if (auto child = std::exchange(**slot, std::nullopt)) {
            out("[ARGB Engine] Terminating internal OpenRGB headless server (PID: " + std::to_string(child->pid) + ")...");
            (void)platform::terminate_process(*child);
        }
    }
    return statics.OPENRGB_SERVER_PID.exchange(0);
}

std::uint32_t stop_openrgb_server() {
    return stop_openrgb_server(openrgb_server_statics(), platform::write_stdout_line);
}

}  // namespace halvex::argb_hardware
