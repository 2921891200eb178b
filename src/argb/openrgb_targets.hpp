#pragma once
// Where a device's OpenRGB colours may go and how many they must be. A server lays its
// controllers out freely (a graphics card can be controller 1, a memory stick can have 6
// LEDs) and ignores a colour update whose count is not the controller's (or zone's) LED
// count, so every colour list is fitted to what the server described at that index. Where
// the server described nothing at an index (no server, or a module the program made up),
// the lists go out as the device records them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "argb/color_calibration.hpp"
#include "argb_records/argb_state_records.hpp"
#include "argb_records/device_kind.hpp"

namespace halvex::argb {

// One OpenRGB controller as a send sees it.
struct OpenRgbTarget {
    std::uint32_t index = 0;
    // The device the server described at this index, when it described one.
    const argb_records::ArgbDevice* described = nullptr;
};

// The controller colours of this kind may go to at index: nothing when the server described
// that index as another kind of device.
std::optional<OpenRgbTarget> openrgb_target_at(const argb_records::ArgbState& state, std::uint32_t index,
                                               argb_records::DeviceKind kind);
// The device's own controller: nothing without an openrgb_index, or when the server described
// that index as another kind of device.
std::optional<OpenRgbTarget> openrgb_target(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device);

// The controller's LED count now, or `recorded` when the server described nothing there.
std::size_t target_leds(const OpenRgbTarget& target, std::size_t recorded);
// The LED count of zone `zone` of the device, when it is the described device and the server
// described that zone; else `recorded`.
std::size_t target_zone_leds(const OpenRgbTarget& target, const argb_records::ArgbDevice& device, std::uint32_t zone,
                             std::size_t recorded);

// Cuts the list to n colours, or fills it up to n with own(k) for each missing position k.
void fit_colours(std::vector<ColorValue>& colours, std::size_t n, const std::function<ColorValue(std::size_t)>& own);

// The recorded colour text of LED k of the device, counted across its zones in zone order,
// then across its own LED list; nothing when it has no LED k.
const std::string* own_led_color(const argb_records::ArgbDevice& device, std::size_t k);

}  // namespace halvex::argb
