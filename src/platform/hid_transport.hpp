#pragma once
// USB HID access as the lighting engine needs it: list the devices, open one by its path,
// send it a feature report, and hear the library's words when that fails. The program uses
// hidapi (hidraw backend); tests put a recording fake behind the same interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace halvex::platform {

struct HidDeviceInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string path;
};

// One open device; closing it is destroying it.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    // Sends data as one feature report, its first byte being the report id. Nothing on
    // success, else the library's error text for this device.
    virtual std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) = 0;
};

// The devices in the order the library lists them, or the library's error text.
using HidEnumeration = std::variant<std::vector<HidDeviceInfo>, std::string>;

class HidTransport {
public:
    virtual ~HidTransport() = default;
    // Initialises the library (once per process) and lists every HID device.
    virtual HidEnumeration enumerate() = 0;
    // Nothing when the device cannot be opened.
    virtual std::unique_ptr<HidConnection> open_path(const std::string& path) = 0;
};

// The process's hidapi transport.
HidTransport& hidapi_transport();

}  // namespace halvex::platform
