#pragma once
// The machine's display adapters: PCI devices of the display class in sysfs, named through
// the PCI ID database.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace halvex::platform {

struct DisplayAdapterRoots {
    std::string pci_devices = "/sys/bus/pci/devices";
    std::string pci_ids;  // empty: the database libpci uses by default
};

struct DisplayAdapter {
    std::string slot;  // e.g. "0000:01:00.0"
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::string driver;  // bound kernel driver, empty when none
    std::string name;    // "vendor device" from the database, empty when unknown
};

// Names already looked up in the ID database, kept by a caller that asks again and again
// (reading the database costs milliseconds; it does not change while the program runs).
class PciNameCache {
public:
    std::optional<std::string> find(std::uint16_t vendor, std::uint16_t device) const;
    void store(std::uint16_t vendor, std::uint16_t device, std::string name);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> names_;
};

// Display-class devices in slot order; names through `cache` when given.
std::vector<DisplayAdapter> list_display_adapters(const DisplayAdapterRoots& roots = {}, PciNameCache* cache = nullptr);

// A generic firmware framebuffer driver standing in for an adapter it does not know.
bool is_framebuffer_stand_in(const DisplayAdapter& adapter);

}  // namespace halvex::platform
