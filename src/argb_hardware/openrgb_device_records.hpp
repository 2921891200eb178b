#pragma once
// Turning a parsed controller into the lighting device the studio shows: its class by device
// type, its zones with their limits and zone types, its named LEDs and the defaults.
#include <cstdint>

#include "argb_records/argb_state_records.hpp"
#include "argb_hardware/openrgb_description.hpp"

namespace halvex::argb_hardware {

// memory_modules counts the memory modules made so far; a memory controller raises it first.
// leds_left and zones_left are how many LEDs and zones the scan may still give its devices
// (argb_records/led_limits.hpp); the device's are taken from them. Without them, one device
// may have the whole of those. A device keeps at most MAX_DEVICE_ZONES zones, its first ones.
argb_records::ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& controller, std::uint32_t controller_index,
                                     std::uint32_t& memory_modules, std::uint32_t& leds_left,
                                     std::uint32_t& zones_left);
argb_records::ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& controller, std::uint32_t controller_index,
                                     std::uint32_t& memory_modules, std::uint32_t& leds_left);
argb_records::ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& controller, std::uint32_t controller_index,
                                     std::uint32_t& memory_modules);

// The memory module made up for controller index 1 when its request fails after a memory
// controller has been seen (the second module of a pair the server reports as one).
argb_records::ArgbDevice made_up_second_memory_module(std::uint32_t& memory_modules);

}  // namespace halvex::argb_hardware
