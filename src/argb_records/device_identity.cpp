/*
 * Decides whether two server descriptions name the same device, and pairs each device of a new
 * reading with one of an earlier reading. Locations are compared loosely for HID and I2C texts,
 * and every other field must be equal. match_devices makes two passes over the marks, first by
 * identity and then by id. The passes share one taken list, so no earlier device is given to two
 * new ones.
 */
#include "argb_records/device_identity.hpp"

#include <string_view>

namespace halvex::argb_records {
namespace {

constexpr std::string_view kHidLocation = "HID: ";
constexpr std::string_view kI2cLocation = "I2C: ";

// The address of an I2C location, what follows its last ", "; nothing without one.
std::optional<std::string_view> i2c_address(std::string_view location) {
    // Only an "I2C: " location has an address here. For example, "I2C: 3, 0x50" gives "0x50".
    if (!location.starts_with(kI2cLocation)) return std::nullopt;
    const auto at = location.rfind(", ");
    if (at == std::string_view::npos) return std::nullopt;
    return location.substr(at + 2);
}

bool same_location(std::string_view now, std::string_view before) {
    // A HID location now matches any location before, whether or not that one was HID.
    if (now.starts_with(kHidLocation)) return true;
    const auto address = i2c_address(now);
    // When only one side is I2C, or now has no ", ", the two texts must match exactly.
    if (address && before.starts_with(kI2cLocation)) return address == i2c_address(before);
    return now == before;
}

}  // namespace

bool same_server_device(const ServerDeviceIdentity& now, const ServerDeviceIdentity& before) {
    return now.type == before.type && now.name == before.name && now.description == before.description &&
           now.version == before.version && now.serial == before.serial && same_location(now.location, before.location);
}

DeviceMark device_mark(const ArgbDevice& device) { return {device.id, device.server_identity}; }

std::vector<DeviceMark> device_marks(const std::vector<ArgbDevice>& devices) {
    std::vector<DeviceMark> marks;
    marks.reserve(devices.size());
    for (const auto& d : devices) marks.push_back(device_mark(d));
    return marks;
}

std::vector<std::optional<std::size_t>> match_devices(std::span<const DeviceMark> before, std::span<const DeviceMark> now) {
    std::vector<std::optional<std::size_t>> match(now.size());
    std::vector<bool> taken(before.size(), false);
    // In the first pass, each described device takes the earliest untaken earlier device that is
    // the same.
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (!now[i].identity) continue;
        for (std::size_t j = 0; j < before.size(); ++j) {
            if (taken[j] || !before[j].identity || !same_server_device(*now[i].identity, *before[j].identity)) continue;
            match[i] = j;
            taken[j] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (match[i]) continue;
        for (std::size_t j = 0; j < before.size(); ++j) {
            // In the second pass, an unmatched device matches by equal id only when at least one
            // side lacks an identity. Two described devices that share an id but differ stay
            // unmatched.
            if (taken[j] || before[j].id != now[i].id || (now[i].identity && before[j].identity)) continue;
            match[i] = j;
            taken[j] = true;
            break;
        }
    }
    return match;
}

}  // namespace halvex::argb_records
