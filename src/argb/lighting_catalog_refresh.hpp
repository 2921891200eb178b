#pragma once
// Reading the lighting catalog again from the OpenRGB server. The OpenRGB client sends nothing
// to a server whose controllers the catalog was not read from (one that came up after the
// catalog was built without it, or came back after it went), and asks for this instead; so
// does a server that says its device list changed. The state is built afresh from a new scan
// and the saved configuration, as a rescan builds it, but without the rescan's other steps and
// keeping the settings the state held.
#include <chrono>
#include <vector>

#include "argb/argb_state.hpp"
#include "argb_hardware/hardware_scan.hpp"

namespace halvex::argb {

// Empties the scan cache, then replaces the stored state with one built afresh, with the
// settings of the state it replaces laid over it (the global ones, each device's by id and each
// zone's by index, LED colours and the thermal colour included; with sync_all set a device it
// did not hold takes the global settings), and pushes it, holding
// ARGB_STATE throughout as the rescan does. Nothing when no state was built yet: the first
// build scans afresh. A poisoned ARGB_STATE is a fatal error.
void refresh_lighting_catalog(ArgbStatics& statics, const ArgbServices& services,
                              argb_hardware::HardwareScanStatics* scan_statics);

// The shortest time between the starts of two refreshes on the process's refresh thread; it
// doubles, up to the limit, while refreshes find no controllers to read.
inline constexpr std::chrono::milliseconds kCatalogRefreshGap{1000};
inline constexpr std::chrono::milliseconds kCatalogRefreshGapLimit{30000};

// How often the refresh thread reads the server's controllers while nothing asks it to, when
// the state holds a resizable zone: a zone another client of the server resized is only seen
// that way (the server tells nobody).
inline constexpr std::chrono::milliseconds kCatalogWatchInterval{5000};

// Whether the server's controllers (as an enumeration read them) differ from those the state
// holds: another count, another kind at an index, or other zone LED counts.
bool layout_differs(const argb_records::ArgbState& state, const std::vector<argb_records::ArgbDevice>& read);

// Starts the process's refresh thread if it is not running, so that it also watches the
// server's layout (once a catalog has been read from a server).
void ensure_lighting_catalog_watch();

// Asks the process's refresh thread (started on the first request) for a refresh and returns
// at once, taking no lock another thread may hold; requests made while one waits are one.
void request_lighting_catalog_refresh();

}  // namespace halvex::argb
