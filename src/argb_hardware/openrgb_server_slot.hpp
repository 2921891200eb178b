#pragma once
// The internal OpenRGB server's slot: the child we started (if any) and its recorded pid,
// which the Conflict Guard spares. The launcher fills both; every stop path empties them.
#include <atomic>
#include <cstdint>

#include "platform/child_slot.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb_hardware {

struct OpenRgbServerStatics {
    platform::ChildSlot OPENRGB_SERVER_CHILD;
    // 0 when no internal server runs.
    std::atomic<std::uint32_t> OPENRGB_SERVER_PID{0};
    // Set by the first start that gets past the installed check and the port probe; never
    // cleared, so the internal server starts at most once per run.
    std::atomic<bool> OPENRGB_SERVER_LAUNCHED{false};
};

OpenRgbServerStatics& openrgb_server_statics();

// Ends the internal server when we started one (SIGTERM, a short grace, then SIGKILL; reaped),
// writing its terminate line, and clears the recorded pid in every case. Answers the pid that
// was recorded. Never fails.
std::uint32_t stop_openrgb_server(OpenRgbServerStatics& statics, const platform::LineWriter& out);
std::uint32_t stop_openrgb_server();

}  // namespace halvex::argb_hardware
