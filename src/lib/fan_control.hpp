#pragma once
// The telemetry's view of the fan choices made through set_fan_speed.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/core_statics.hpp"

namespace halvex::lib {

struct FanModeReading {
    std::string mode;                            // "manual" or "auto"
    std::optional<std::uint32_t> target_percent;  // only for "manual"
};

// "manual" with its percentage only when the stored mode is exactly "manual"; in every other
// case (nothing stored, another mode text, poisoned lock) "auto" with no target.
FanModeReading fan_control_mode(CoreStatics& statics, const std::string& fan_id);
inline FanModeReading fan_control_mode(const std::string& fan_id) {
    return fan_control_mode(core_statics(), fan_id);
}

}  // namespace halvex::lib
