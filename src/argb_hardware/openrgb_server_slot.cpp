#include "argb_hardware/openrgb_server_slot.hpp"

#include <string>

namespace halvex::argb_hardware {

OpenRgbServerStatics& openrgb_server_statics() {
    static OpenRgbServerStatics instance;
    return instance;
}

std::uint32_t stop_openrgb_server(OpenRgbServerStatics& statics, const platform::LineWriter& out) {
    platform::end_child_in_slot(statics.OPENRGB_SERVER_CHILD, [&](pid_t pid) {
        out("[ARGB Engine] Terminating internal OpenRGB headless server (PID: " + std::to_string(pid) + ")...");
    });
    return statics.OPENRGB_SERVER_PID.exchange(0);
}

std::uint32_t stop_openrgb_server() {
    return stop_openrgb_server(openrgb_server_statics(), platform::write_stdout_line);
}

}  // namespace halvex::argb_hardware
