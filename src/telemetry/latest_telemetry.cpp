#include "telemetry/latest_telemetry.hpp"

#include "platform/guarded.hpp"

namespace halvex::telemetry {
namespace {
platform::Guarded<std::optional<std::string>>& latest_slot() {
    static platform::Guarded<std::optional<std::string>> LATEST_TELEMETRY;
    return LATEST_TELEMETRY;
}
}  // namespace

std::optional<std::string> latest_telemetry_json() {
    auto lock = latest_slot().lock();
    if (lock.poisoned()) return std::nullopt;
    return *lock;
}

void store_latest_telemetry_json(std::string json) {
    auto lock = latest_slot().lock();
    *lock = std::move(json);
}

}  // namespace halvex::telemetry
