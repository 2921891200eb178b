#pragma once
// The memory-module query of this platform: the firmware's memory-device table as udev
// keeps it for the DMI device (MEMORY_DEVICE_<n>_LOCATOR, _PART_NUMBER, _SIZE, _PRESENT),
// rendered into one "locator|part|GB" line per installed module.
#include <optional>
#include <string>

#include "platform/udev_properties.hpp"

namespace halvex::argb_hardware {

// One line per module that is present and has a size, in the order of n. GB is the size in
// bytes divided by 2^30, rounded to the nearest whole number, halves to even. "|" and line
// breaks inside a value become spaces so that each value stays one field.
std::string render_memory_module_lines(const platform::UdevProperties& properties);

// The query on the device at `dmi_syspath`; nothing when udev has no entry for it.
std::optional<std::string> query_memory_modules(const std::string& dmi_syspath);

}  // namespace halvex::argb_hardware
