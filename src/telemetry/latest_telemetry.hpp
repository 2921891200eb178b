#pragma once
// The latest telemetry snapshot, as the compact JSON text that was pushed to the page.
#include <optional>
#include <string>

namespace halvex::telemetry {

// Null (nullopt) before the first cycle, and when the slot was left poisoned.
std::optional<std::string> latest_telemetry_json();

}  // namespace halvex::telemetry

namespace halvex::telemetry {
// Replaces the latest snapshot (the telemetry loop, at the end of each cycle).
void store_latest_telemetry_json(std::string json);
}  // namespace halvex::telemetry
