#pragma once
// The properties udev keeps for one device (its database entry), read through libudev.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::platform {

using UdevProperties = std::vector<std::pair<std::string, std::string>>;

// The device at `syspath` (under the sysfs mount, e.g. "/sys/class/dmi/id"); nothing when
// udev does not know the device or is not available (containers, no udev database).
std::optional<UdevProperties> udev_device_properties(const std::string& syspath);

}  // namespace halvex::platform
