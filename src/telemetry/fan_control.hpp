#pragma once
// The telemetry's view of the fan choices made through set_fan_speed.
#include <cstdint>
#include <optional>
#include <string>

#include "process_state/process_statics.hpp"

namespace halvex::telemetry {

struct FanModeReading {
    std::string mode;                            // "manual" or "auto"
    std::optional<std::uint32_t> target_percent;  // only for "manual"
};

// "manual" with its percentage only when the stored mode is exactly "manual"; in every other
// case (nothing stored, another mode text, poisoned lock) "auto" with no target.
FanModeReading fan_control_mode(process_state::ProcessStatics& statics, const std::string& fan_id);
inline FanModeReading fan_control_mode(const std::string& fan_id) {
    return fan_control_mode(process_state::process_statics(), fan_id);
}

}  // namespace halvex::telemetry
