#include "core/fan_speed.hpp"

#include <algorithm>
#include <vector>

#include "sidecar_channel/sidecar_command.hpp"

namespace halvex::core {
namespace {

void store_choice(process_state::FanControlMap& map, const std::string& fan_id, const std::string& mode, std::uint32_t speed) {
    if (fan_id == "all") {
        std::vector<std::string> ids(std::begin(DEFAULT_FAN_IDS), std::end(DEFAULT_FAN_IDS));
        for (const auto& [id, control] : map) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        // The mode text is stored as it came on this path.
        for (const auto& id : ids) map[id] = process_state::FanControl{id, mode, speed};
        return;
    }
    if (mode == "auto") map[fan_id] = process_state::FanControl{fan_id, "auto", 100};
    else map[fan_id] = process_state::FanControl{fan_id, "manual", speed};
}

}  // namespace

bool is_known_fan_id(const std::string& fan_id, const std::vector<std::string>& listed_fan_ids) {
    if (fan_id == "all") return true;
    if (std::find(std::begin(DEFAULT_FAN_IDS), std::end(DEFAULT_FAN_IDS), fan_id) != std::end(DEFAULT_FAN_IDS)) return true;
    return std::find(listed_fan_ids.begin(), listed_fan_ids.end(), fan_id) != listed_fan_ids.end();
}

FanSpeedReply set_fan_speed(process_state::ProcessStatics& statics, const std::string& fan_id, const std::string& mode,
                            std::optional<std::uint32_t> speed, const std::vector<std::string>& listed_fan_ids) {
    if (!is_known_fan_id(fan_id, listed_fan_ids))
        return {false, "Unknown fan \"" + fan_id + "\": no fan with this id is listed on this machine"};
    const std::uint32_t pct = (!speed || *speed >= 100) ? 100 : *speed;
    // The line goes out first: a choice that never reached the sidecar is not kept as if it had.
    // The pipe lock is released before the fan lock is taken: never both at once.
    auto result = sidecar_channel::write_sidecar_line(statics, sidecar_channel::fan_command_line(fan_id, mode, pct));
    if (result.outcome == sidecar_channel::SidecarWrite::Failed) {
        // A sidecar that ended by itself: say so rather than what the broken pipe says.
        if (statics.SIDECAR_ENDED.load())
            return {false, "Failed to write to Tarnvel stdin: " + std::string(SIDECAR_ENDED_TEXT)};
        return {false, "Failed to write to Tarnvel stdin: " + result.error};
    }
    {
        auto lock = statics.FAN_CONTROL_MODES.lock();
        if (!lock.poisoned()) {
            if (!lock->has_value()) lock->emplace();
            store_choice(**lock, fan_id, mode, pct);
        }
    }
    if (result.outcome == sidecar_channel::SidecarWrite::NoPipe) return {true, "Saved fan speed for " + fan_id};
    return {true, "Fan speed successfully adjusted"};
}

}  // namespace halvex::core
