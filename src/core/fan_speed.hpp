#pragma once
// The page's fan choices: stored for the telemetry and passed on to the sidecar.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "process_state/process_statics.hpp"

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

FanSpeedReply set_fan_speed(process_state::ProcessStatics& statics, const std::string& fan_id, const std::string& mode,
                            std::optional<std::uint32_t> speed);
inline FanSpeedReply set_fan_speed(const std::string& fan_id, const std::string& mode,
                                   std::optional<std::uint32_t> speed) {
    return set_fan_speed(process_state::process_statics(), fan_id, mode, speed);
}

}  // namespace halvex::core
