#pragma once
// A test tree whose lighting module holds the fake OpenRGB server (installed under `name`,
// with a resizable strip and a cooler ring), and the loopback port it is to serve on.
#include <string>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/loopback_port.hpp"
#include "../platform/test_tree.hpp"

namespace halvex::test {

struct FakeModuleTree {
    TempTree tree;
    fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    int port = free_loopback_port();
    explicit FakeModuleTree(const std::string& name = "openrgb") {
        fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", module_dir,
                                           fake_openrgb::strip_and_cooler_config(), name);
    }
};

}  // namespace halvex::test
