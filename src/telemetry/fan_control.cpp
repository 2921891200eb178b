/*
 * Looks up a fan id in the process-wide mode map while holding its lock. An absent map, like a
 * missing entry, reads as auto.
 */
#include "telemetry/fan_control.hpp"

namespace halvex::telemetry {

FanModeReading fan_control_mode(process_state::ProcessStatics& statics, const std::string& fan_id) {
    auto lock = statics.FAN_CONTROL_MODES.lock();
    if (!lock.poisoned() && lock->has_value()) {
        const auto& map = **lock;
        auto it = map.find(fan_id);
        if (it != map.end() && it->second.mode == "manual") return {"manual", it->second.target_percent};
    }
    return {"auto", std::nullopt};
}

}  // namespace halvex::telemetry
