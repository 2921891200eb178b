#pragma once
// The devices that left the OpenRGB server's list while the program runs, kept with their
// settings so that a device that comes back (a server that first describes a partial list after
// a restart, or while it still detects) finds its settings again, the LED counts the zone
// command set included. Only a device the server identified is kept, and only the same device
// (argb_records::same_server_device) takes its settings back. Bounded: the newest kDepartedLimit.
#include <cstddef>
#include <deque>
#include <optional>

#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

inline constexpr std::size_t kDepartedLimit = 64;

class DepartedDevices {
public:
    // Keeps a device that left, as it stood; the oldest kept goes when the bound is reached.
    // A device without a server identity is not kept.
    void remember(argb_records::ArgbDevice device);
    // The first kept device (the earliest to leave) that is the device `identity` describes,
    // taken out of the memory; nothing when none is.
    std::optional<argb_records::ArgbDevice> take_back(const argb_records::ServerDeviceIdentity& identity);
    // An explicit rescan starts from the server and the saved file alone.
    void forget() { kept_.clear(); }
    std::size_t size() const { return kept_.size(); }

private:
    std::deque<argb_records::ArgbDevice> kept_;
};

}  // namespace halvex::argb
