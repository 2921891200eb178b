#pragma once
// The latest telemetry snapshot (LATEST_TELEMETRY), kept as the compact JSON text that was
// pushed to the page: get_latest_telemetry answers it as it is.
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.hpp"

namespace halvex::telemetry {

using LatestTelemetrySlot = platform::Guarded<std::optional<std::string>>;

// The process instance; tests build their own slot.
LatestTelemetrySlot& latest_telemetry_slot();

// Null (nullopt) before the first cycle, and when the slot was left poisoned.
std::optional<std::string> latest_telemetry_json(LatestTelemetrySlot& slot);
inline std::optional<std::string> latest_telemetry_json() { return latest_telemetry_json(latest_telemetry_slot()); }

// Replaces the latest snapshot (the telemetry loop, at the end of each cycle); a poisoned
// slot is left as it is.
void store_latest_telemetry_json(LatestTelemetrySlot& slot, std::string json);
inline void store_latest_telemetry_json(std::string json) {
    store_latest_telemetry_json(latest_telemetry_slot(), std::move(json));
}

// The ids of the fans that the latest snapshot lists, in its order; none before the first cycle.
std::vector<std::string> latest_fan_ids(LatestTelemetrySlot& slot);
inline std::vector<std::string> latest_fan_ids() { return latest_fan_ids(latest_telemetry_slot()); }

}  // namespace halvex::telemetry
