#pragma once
// The hardware scan: board identity, memory modules, graphics name and OpenRGB devices,
// merged into the lighting catalog and cached until a rescan empties the cache.
#include <optional>
#include <string>

#include "argb_hardware/gpu_identity.hpp"
#include "argb_hardware/lighting_catalog.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_hardware/ram_modules.hpp"
#include "platform/guarded.hpp"

namespace halvex::argb_hardware {

// The scan's process-wide caches. One instance serves the process; tests build their own.
struct HardwareScanStatics {
    // Filled by a fresh scan, emptied only by the rescan.
    platform::Guarded<std::optional<HardwareScan>> HARDWARE_SCAN_CACHE;
    // Filled with the defaults, then by the memory-module query; emptied by the rescan.
    RamModuleCache RAM_MODULE_CACHE = std::make_shared<platform::Guarded<std::optional<RamModuleList>>>();
    // Declared last: the query under way ends before the caches go.
    RamModuleQueryThread ram_module_query;
};

HardwareScanStatics& hardware_scan_statics();

// Where a scan reads the machine.
struct ScanSources {
    std::string sys_root = "/sys";  // DMI texts under <sys_root>/class/dmi/id
    GpuIdentitySources gpu;
    RamModuleQuery ram_module_query;  // empty: the query never answers
    EnumerateOpenRgbDevices enumerate_openrgb_devices = enumerate_without_openrgb_server;
};

// The program's sources: HALVEX_SYS_ROOT (default /sys) for the DMI texts, the PCI devices
// and the memory-device table; HALVEX_NVML_LIBRARY (default libnvidia-ml.so.1, empty: not
// asked) for NVML.
const ScanSources& process_scan_sources();

// A copy of the cached scan when there is one; else a fresh scan, stored as the cache.
// Never fails; the cache lock is never held while the readers run.
HardwareScan scan_lighting_hardware(HardwareScanStatics& statics, const ScanSources& sources);
HardwareScan scan_lighting_hardware();

}  // namespace halvex::argb_hardware
