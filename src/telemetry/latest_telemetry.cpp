#include "telemetry/latest_telemetry.hpp"

namespace halvex::telemetry {

LatestTelemetrySlot& latest_telemetry_slot() {
    static LatestTelemetrySlot LATEST_TELEMETRY;
    return LATEST_TELEMETRY;
}

std::optional<std::string> latest_telemetry_json(LatestTelemetrySlot& slot) {
    auto lock = slot.lock();
    if (lock.poisoned()) return std::nullopt;
    return *lock;
}

void store_latest_telemetry_json(LatestTelemetrySlot& slot, std::string json) {
    auto lock = slot.lock();
    if (lock.poisoned()) return;
    *lock = std::move(json);
}

}  // namespace halvex::telemetry
