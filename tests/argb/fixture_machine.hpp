#pragma once
// The fixture machine of the lighting tests: DMI board "P" by maker "M", a graphics card
// named "G" (through the NVML stand-in), no memory-module answer, no OpenRGB server.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "argb/argb_config_file.hpp"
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

// The state of the catalog that the fixture machine's scan gives, built without scanning.
inline ArgbState catalog_state() {
    ArgbServices services;
    services.scan_lighting_hardware = [] {
        return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                     std::nullopt);
    };
    return build_initial_argb_state(services);
}

// Configuration places inside a temporary tree: program folder app/, APPDATA home/appdata,
// current folder work/.
struct ConfigPlacesTree {
    telemetry::testing::TempTree tree;
    ArgbConfigPlaces places;
    ConfigPlacesTree() {
        tree.mkdir("app");
        tree.mkdir("work");
        places.program_dir = tree.path("app");
        places.appdata = tree.path("home/appdata");
        places.current_dir = tree.path("work");
    }
    std::string program_file() const { return read_file(tree.path("app/argb_config.json")); }
    std::string appdata_file() const { return read_file(tree.path("home/appdata/Brimsen/argb_config.json")); }
    std::string current_file() const { return read_file(tree.path("work/argb_config.json")); }
};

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
