#pragma once
// The fixture machine of the lighting tests: DMI board "P" by maker "M", a graphics card
// named "G" (through the NVML stand-in), no memory-module answer, no OpenRGB server.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "argb/argb_state.hpp"
#include "argb_hardware/hardware_scan.hpp"
#include "../telemetry/temp_tree.hpp"

namespace halvex::argb::testing {

inline const std::string kNvmlStub = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";
inline const std::string kGoldenDir = std::string(HALVEX_FIXTURES_DIR) + "/argb";

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct FixtureMachine {
    telemetry::testing::TempTree tree;
    argb_hardware::ScanSources sources;

    FixtureMachine() {
        tree.write("sys/class/dmi/id/board_name", "P\n");
        tree.write("sys/class/dmi/id/board_vendor", "M\n");
        tree.mkdir("sys/bus/pci/devices");
        tree.write("nvml.conf", "name=G\n");
        sources.sys_root = tree.path("sys");
        sources.gpu.nvml_library = kNvmlStub;
        sources.gpu.display_adapters.pci_devices = tree.path("sys/bus/pci/devices");
        sources.ram_module_query = [] { return std::optional<std::string>(); };
        ::setenv("HALVEX_NVML_STUB_CONFIG", tree.path("nvml.conf").c_str(), 1);
    }
    ~FixtureMachine() { ::unsetenv("HALVEX_NVML_STUB_CONFIG"); }

    // Services that scan this machine into `hardware` and read no configuration.
    ArgbServices services(argb_hardware::HardwareScanStatics& hardware) const {
        ArgbServices s;
        s.scan_lighting_hardware = [&hardware, sources = sources] {
            return argb_hardware::scan_lighting_hardware(hardware, sources);
        };
        return s;
    }
};

}  // namespace halvex::argb::testing
