/*
 * Holds departed devices in a deque capped at kDepartedLimit, dropping the oldest on overflow. A
 * device is handed back by matching its server identity.
 */
#include "argb/departed_devices.hpp"

#include <algorithm>

#include "argb_records/device_identity.hpp"

namespace halvex::argb {

void DepartedDevices::remember(argb_records::ArgbDevice device) {
    if (!device.server_identity) return;
    if (kept_.size() >= kDepartedLimit) kept_.pop_front();
    kept_.push_back(std::move(device));
}

std::optional<argb_records::ArgbDevice> DepartedDevices::take_back(const argb_records::ServerDeviceIdentity& identity) {
    auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const argb_records::ArgbDevice& d) {
        // remember admits only devices that have a server identity, which is what lets this
        // dereference it.
        return argb_records::same_server_device(identity, *d.server_identity);
    });
    if (kept == kept_.end()) return std::nullopt;
    // The device is moved out before the erase, because the erase invalidates the iterator.
    argb_records::ArgbDevice device = std::move(*kept);
    kept_.erase(kept);
    return device;
}

}  // namespace halvex::argb
