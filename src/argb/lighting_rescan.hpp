#pragma once
// The lighting rescan: clears competing lighting software away, forgets what the scan and the
// OpenRGB custom-mode switch remembered, builds the state afresh from a new hardware scan and
// the saved configuration (keeping the zone LED counts the user set), stores it and sends it to
// the hardware.
#include <functional>
#include <string>
#include <vector>

#include "argb/argb_state.hpp"
#include "argb_hardware/hardware_scan.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb {

inline constexpr const char* MODULE_NOT_INSTALLED_STATUS = "ARGB Module Not Installed";

// What the rescan reaches beyond the lighting state's own services; tests hand in fakes.
struct RescanServices {
    std::function<bool()> module_installed;
    std::function<void()> stop_conflicting_services;
    // The names of the processes it closed.
    std::function<std::vector<std::string>()> kill_conflicting_processes;
    std::function<void()> reset_openrgb_custom_modes;
    argb_hardware::HardwareScanStatics* scan_statics = nullptr;  // the caches it empties
    platform::LineWriter out;
};

RescanServices& process_rescan_services();

// Without the lighting module: a state that says so, and nothing else is touched. With it:
// the new state, stored and pushed. A poisoned ARGB_STATE throws a failure.
argb_records::ArgbState resync_lighting_hardware(ArgbStatics& statics, const ArgbServices& services,
                                   const RescanServices& rescan);
argb_records::ArgbState resync_lighting_hardware();

}  // namespace halvex::argb
