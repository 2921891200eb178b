#include "argb_hardware/hardware_scan.hpp"
#include "argb_hardware/memory_module_query.hpp"
#include "platform/program_paths.hpp"

namespace halvex::argb_hardware {

// Builds the scan sources once, on the first call, and answers that same object to every later
// caller; the static's initialization runs only one time, even when several threads call at once.
const ScanSources& process_scan_sources() {
    static const ScanSources sources = [] {
        ScanSources s;
        // Every sysfs path below is built from this root, so HALVEX_SYS_ROOT="/tmp/s" gives
        // "/tmp/s/bus/pci/devices".
        s.sys_root = platform::process_env("HALVEX_SYS_ROOT").value_or("/sys");
        s.gpu.nvml_library = platform::process_env("HALVEX_NVML_LIBRARY").value_or(platform::kNvmlLibraryName);
        s.gpu.display_adapters.pci_devices = s.sys_root + "/bus/pci/devices";
        s.gpu.name_cache = std::make_shared<platform::PciNameCache>();
        const std::string dmi = s.sys_root + "/class/dmi/id";
        s.ram_module_query = [dmi] { return query_memory_modules(dmi); };
        s.enumerate_openrgb_devices = [] { return enumerate_openrgb_devices(); };
        return s;
    }();
    return sources;
}

}  // namespace halvex::argb_hardware
