#pragma once
// The lighting devices the catalog makes up from the machine's identity, and the merge with
// the devices an OpenRGB server reports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "argb/argb_state_records.hpp"
#include "argb_hardware/identity_records.hpp"

namespace halvex::argb_hardware {

using argb::ArgbDevice;

// The result of one hardware scan.
struct HardwareScan {
    std::vector<ArgbDevice> devices;
    std::string motherboard_name;
    std::uint64_t ram_modules_count = 0;
    std::string gpu_name;
};

// "mobo-controller": four zones (two 5 V headers of 24, the 12 V header, 8 onboard LEDs)
// and its own list of 57 LEDs numbered across the device.
ArgbDevice build_motherboard_lighting_device(const std::string& product, const std::string& manufacturer);
// "ram-dimm-{k+1}" with OpenRGB index k, one per module, in list order.
std::vector<ArgbDevice> build_dram_lighting_devices(const std::vector<RamModule>& modules);
// "gpu-controller" with one LED.
ArgbDevice build_gpu_lighting_device(const std::string& gpu_name);

// The catalog from what the scan read. `openrgb` is the server's devices in controller
// order, or nothing when no server answered.
HardwareScan build_lighting_catalog(const BoardIdentity& board, const std::vector<RamModule>& modules,
                                    const std::string& gpu_name, std::optional<std::vector<ArgbDevice>> openrgb);

}  // namespace halvex::argb_hardware
