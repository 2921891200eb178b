#pragma once
// Telling the devices of two readings of the OpenRGB server apart by what identifies them, not
// by their place in the server's list: unplug a keyboard and every device after it moves down
// by one, and with it the id the catalog gives it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "argb_records/argb_state_records.hpp"

namespace halvex::argb_records {

// Whether a device described now is the one described before: the same kind, name,
// description, version and serial, and the same location, except that a HID location (one
// beginning "HID: ", whose path may change from one detection to the next) is not compared, and
// of an I2C location ("I2C: <bus>, <address>", whose bus number a reboot may change) only the
// address counts.
bool same_server_device(const ServerDeviceIdentity& now, const ServerDeviceIdentity& before);

// A device as the matching sees it: its id, and what identifies it when a server described it.
struct DeviceMark {
    std::string id;
    std::optional<ServerDeviceIdentity> identity;
};

DeviceMark device_mark(const ArgbDevice& device);
std::vector<DeviceMark> device_marks(const std::vector<ArgbDevice>& devices);

// For each device of `now`, the device of `before` whose settings it takes, or nothing. A
// device a server describes takes those of the first device before (in list order) that is the
// same (same_server_device) and not taken yet, so that among identical devices their order
// decides. One that finds none so, and a device the program made up, take those of the device
// before with its id, when one of the two is made up (has no identity) and that one is not
// taken. Any other device starts from its defaults, and a device before that nothing takes
// leaves with its settings.
std::vector<std::optional<std::size_t>> match_devices(std::span<const DeviceMark> before, std::span<const DeviceMark> now);

}  // namespace halvex::argb_records
