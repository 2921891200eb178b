/*
 * Runs the lighting hardware scan once and keeps the result in the statics' cache. A cache hit
 * returns a copy. On a miss, the board, memory modules, GPU name and OpenRGB devices are read with
 * no lock held and merged by build_lighting_catalog. Because the lock is released during the
 * reads, two concurrent first calls can both scan, and the later store wins.
 */
#include "argb_hardware/hardware_scan.hpp"

#include <utility>

#include "argb_hardware/board_identity.hpp"

namespace halvex::argb_hardware {

OpenRgbDevices enumerate_without_openrgb_server() { return std::nullopt; }

HardwareScan scan_lighting_hardware(HardwareScanStatics& statics, const ScanSources& sources) {
    {
        auto cache = statics.HARDWARE_SCAN_CACHE.lock();
        // A poisoned lock counts as a miss, so the scan still runs and returns fresh data.
        if (!cache.poisoned() && cache->has_value()) return **cache;
    }
    BoardIdentity board = read_board_identity(sources.sys_root);
    RamModuleList modules = current_ram_modules(statics.RAM_MODULE_CACHE, sources.ram_module_query, statics.ram_module_query);
    std::string gpu_name = detect_gpu_name(sources.gpu);
    OpenRgbDevices openrgb = sources.enumerate_openrgb_devices ? sources.enumerate_openrgb_devices() : std::nullopt;
    // An empty device list is treated like no server, so the catalog uses only its made-up
    // devices.
    if (openrgb && openrgb->empty()) openrgb.reset();
    HardwareScan scan = build_lighting_catalog(board, modules, gpu_name, std::move(openrgb));
    {
        auto cache = statics.HARDWARE_SCAN_CACHE.lock();
        // A poisoned cache is left unwritten, so every later call scans again.
        if (!cache.poisoned()) *cache = scan;
    }
    return scan;
}

HardwareScanStatics& hardware_scan_statics() {
    static HardwareScanStatics statics;
    return statics;
}

HardwareScan scan_lighting_hardware() { return scan_lighting_hardware(hardware_scan_statics(), process_scan_sources()); }

}  // namespace halvex::argb_hardware
