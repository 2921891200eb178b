#pragma once
// The scan's OpenRGB step: the devices an OpenRGB server drives, one lighting device per
// controller in controller order (each with its openrgb_index), or nothing when no server
// answers or it reports none.
#include <functional>
#include <optional>
#include <vector>

#include "argb/argb_state_records.hpp"

namespace halvex::argb_hardware {

using OpenRgbDevices = std::optional<std::vector<argb::ArgbDevice>>;  // never an empty list
using EnumerateOpenRgbDevices = std::function<OpenRgbDevices()>;

// The enumeration of a build without an OpenRGB client: no server ever answers.
OpenRgbDevices enumerate_without_openrgb_server();

}  // namespace halvex::argb_hardware
