#pragma once
// The page's fan choices: stored for the telemetry and passed on to the sidecar.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process_state/process_statics.hpp"
#include "telemetry/latest_telemetry.hpp"

namespace halvex::core {

// The fan ids that "all" always covers, besides every id already chosen.
inline constexpr const char* DEFAULT_FAN_IDS[] = {"cpu-fan-header", "pump-fan-1", "sys-fan-1", "sys-fan-2",
                                                  "gpu-fan-1"};

// The longest fan id and mode text set_fan_speed takes ("sys-fan-1", "manual"): a choice is
// kept for the telemetry, which shows it in every snapshot, and written to the sidecar.
inline constexpr std::size_t MAX_FAN_ID_BYTES = 128;
inline constexpr std::size_t MAX_FAN_MODE_BYTES = 32;

// What a fan command says once the sidecar has ended by itself.
inline constexpr const char* SIDECAR_ENDED_TEXT = "the Tarnvel sidecar has ended";

struct FanSpeedReply {
    bool ok = true;
    std::string text;  // the reply, or the error text when !ok
};

// A fan command may name "all", one of the default ids, or a fan that the telemetry lists.
bool is_known_fan_id(const std::string& fan_id, const std::vector<std::string>& listed_fan_ids);

// Stores the choice and passes it on to the sidecar. An unknown fan id is refused and changes
// nothing; a choice the sidecar could not be sent is not kept either.
FanSpeedReply set_fan_speed(process_state::ProcessStatics& statics, const std::string& fan_id, const std::string& mode,
                            std::optional<std::uint32_t> speed, const std::vector<std::string>& listed_fan_ids);
inline FanSpeedReply set_fan_speed(const std::string& fan_id, const std::string& mode,
                                   std::optional<std::uint32_t> speed) {
    return set_fan_speed(process_state::process_statics(), fan_id, mode, speed, telemetry::latest_fan_ids());
}

}  // namespace halvex::core
