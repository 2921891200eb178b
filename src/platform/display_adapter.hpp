#pragma once
// The machine's display adapters: PCI devices of the display class in sysfs, named through
// the PCI ID database.
#include <cstdint>
#include <optional>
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

// Display-class devices in slot order.
std::vector<DisplayAdapter> list_display_adapters(const DisplayAdapterRoots& roots = {});

// The first adapter with a name that is not a firmware framebuffer stand-in.
std::optional<std::string> display_adapter_name(const DisplayAdapterRoots& roots = {});

}  // namespace halvex::platform
