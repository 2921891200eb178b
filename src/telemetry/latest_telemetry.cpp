/*
 * Holds the process's latest telemetry JSON text in one lock-guarded slot and reads fan ids back
 * out of it. Every access takes the slot's lock. A poisoned lock makes reads answer nothing and
 * leaves writes undone. latest_fan_ids parses a copy of the text, so the lock is not held while it
 * parses.
 */
#include "telemetry/latest_telemetry.hpp"

#include <nlohmann/json.hpp>

namespace halvex::telemetry {

LatestTelemetrySlot& latest_telemetry_slot() {
    // A function-local static, so the slot is created on first use.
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

std::vector<std::string> latest_fan_ids(LatestTelemetrySlot& slot) {
    std::vector<std::string> ids;
    auto text = latest_telemetry_json(slot);
    if (!text) return ids;
    // Parsing with exceptions turned off: malformed text gives a discarded value, which fails
    // is_object, so the answer is an empty list.
    auto snapshot = nlohmann::json::parse(*text, nullptr, false);
    if (!snapshot.is_object()) return ids;
    auto fans = snapshot.find("fans");
    if (fans == snapshot.end() || !fans->is_array()) return ids;
    for (const auto& fan : *fans) {
        // Entries that are not objects, or whose id is missing or not a string, are skipped
        // without ending the scan.
        auto id = fan.is_object() ? fan.find("id") : fan.end();
        if (fan.is_object() && id != fan.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace halvex::telemetry
