// The graphics adapter's name: NVML device 0 first (initialised on every call), then the PCI
// display adapters named through the ID database, then "Graphics Processor".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "../telemetry/temp_tree.hpp"
#include "argb_hardware/gpu_identity.hpp"

namespace halvex::argb_hardware {
namespace {

using halvex::telemetry::testing::TempTree;

// The NVML stub library, which reads its name and failure mode from the file named in
// HALVEX_NVML_STUB_CONFIG.
const std::string kStub = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";
const std::string kIds = std::string(HALVEX_FIXTURES_DIR) + "/pci/pci.ids";

// Writes class, vendor and device, each with a trailing newline, under devices/<slot>; a non-empty
// driver gets a directory of that name and a driver symlink to it, while an empty driver leaves
// the slot with no link.
void add_pci(const TempTree& t, const std::string& slot, const std::string& cls, const std::string& vendor,
             const std::string& device, const std::string& driver) {
    std::string base = "devices/" + slot;
    t.write(base + "/class", cls + "\n");
    t.write(base + "/vendor", vendor + "\n");
    t.write(base + "/device", device + "\n");
    if (!driver.empty()) {
        t.mkdir("drivers/" + driver);
        ::symlink(t.path("drivers/" + driver).c_str(), t.path(base + "/driver").c_str());
    }
}

// NVML points at a path that does not exist, so detection starts from the display adapters unless
// a test sets the stub; the devices directory starts empty.
struct Sources {
    TempTree tree;
    GpuIdentitySources sources;
    Sources() {
        tree.mkdir("devices");
        sources.nvml_library = "/nonexistent/libnvidia-ml.so.1";
        sources.display_adapters.pci_devices = tree.path("devices");
        sources.display_adapters.pci_ids = kIds;
    }
};

// Only class 0x03 devices are listed, sorted by slot, so 00:01.0, 00:02.0 and 01:00.0 are listed
// and the 0x020000 device is not; the nameless and efifb adapters are passed over, so the name
// comes from 01:00.0.
TEST(DetectGpuName, DisplayAdaptersInSlotOrderSkippingStandIns) {
    Sources s;
    add_pci(s.tree, "0000:01:00.0", "0x030000", "0x10de", "0x2704", "nouveau");
    add_pci(s.tree, "0000:00:02.0", "0x030000", "0x1234", "0x1111", "efifb");     // framebuffer stand-in
    add_pci(s.tree, "0000:00:01.0", "0x038000", "0xabcd", "0x0001", "");          // not in the database
    add_pci(s.tree, "0000:00:00.5", "0x020000", "0x1af4", "0x1050", "virtio-pci");  // not a display device
    auto adapters = platform::list_display_adapters(s.sources.display_adapters);
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].slot, "0000:00:01.0");
    EXPECT_EQ(adapters[0].name, "");
    EXPECT_EQ(adapters[1].driver, "efifb");
    EXPECT_EQ(adapters[1].name, "Technical Corp. QEMU Virtual Video Controller");
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA Corporation AD103 [GeForce RTX 4080]");

    // Slot 00:01.5 sorts before 01:00.0, so this adapter now gives the name.
    add_pci(s.tree, "0000:00:01.5", "0x030000", "0x1af4", "0x1050", "virtio-pci");
    EXPECT_EQ(detect_gpu_name(s.sources), "Red Hat, Inc. Virtio 1.0 GPU");
}

// The shared cache keeps names by adapter, so a known adapter is named without the database, but
// an adapter it has never seen falls back to the default.
TEST(DetectGpuName, NameCacheSparesTheDatabase) {
    Sources s;
    add_pci(s.tree, "0000:01:00.0", "0x030000", "0x10de", "0x2704", "nvidia");
    s.sources.name_cache = std::make_shared<platform::PciNameCache>();
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA Corporation AD103 [GeForce RTX 4080]");
    // The database is gone, the known adapter keeps its name; a new adapter would need it.
    s.sources.display_adapters.pci_ids = s.tree.path("no-pci.ids");
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA Corporation AD103 [GeForce RTX 4080]");
    std::filesystem::remove_all(s.tree.path("devices/0000:01:00.0"));
    add_pci(s.tree, "0000:02:00.0", "0x030000", "0x1af4", "0x1050", "");
    EXPECT_EQ(detect_gpu_name(s.sources), "Graphics Processor");
}

TEST(DetectGpuName, NothingFound) {
    Sources s;
    EXPECT_EQ(detect_gpu_name(s.sources), "Graphics Processor");
    // An adapter driven by simpledrm is passed over like the efifb one.
    add_pci(s.tree, "0000:00:02.0", "0x030000", "0x1234", "0x1111", "simpledrm");
    EXPECT_EQ(detect_gpu_name(s.sources), "Graphics Processor");
    s.sources.display_adapters.pci_devices = s.tree.path("missing");
    EXPECT_EQ(detect_gpu_name(s.sources), "Graphics Processor");
}

// The stub appends one line to the counter file for each initialisation, so two calls give two
// lines; the configured name's surrounding spaces are trimmed.
TEST(DetectGpuName, NvmlFirstAndInitialisedOnEveryCall) {
    Sources s;
    add_pci(s.tree, "0000:01:00.0", "0x030000", "0x10de", "0x2704", "nvidia");
    s.tree.write("nvml.conf", "name=  NVIDIA GeForce RTX 4080 SUPER \n");
    ::setenv("HALVEX_NVML_STUB_CONFIG", s.tree.path("nvml.conf").c_str(), 1);
    ::setenv("HALVEX_NVML_STUB_COUNTER", s.tree.path("inits").c_str(), 1);
    s.sources.nvml_library = kStub;
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA GeForce RTX 4080 SUPER");
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA GeForce RTX 4080 SUPER");
    std::ifstream counter(s.tree.path("inits"));
    int lines = 0;
    for (std::string line; std::getline(counter, line);) ++lines;
    EXPECT_EQ(lines, 2);

    // An empty (or blank) NVML name falls through to the display adapters.
    s.tree.write("nvml.conf", "name=   \n");
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA Corporation AD103 [GeForce RTX 4080]");
    // A failed initialisation also falls through to the display adapters.
    s.tree.write("nvml.conf", "init=fail\nname=X\n");
    EXPECT_EQ(detect_gpu_name(s.sources), "NVIDIA Corporation AD103 [GeForce RTX 4080]");
    ::unsetenv("HALVEX_NVML_STUB_CONFIG");
    ::unsetenv("HALVEX_NVML_STUB_COUNTER");
}

// Names from a database of our own: the basic display adapter's text in any ASCII
// capitalisation is passed over, a longer text is not; control characters never reach the name.
TEST(DetectGpuName, BasicDisplayAdapterAndOddNames) {
    struct Case {
        std::vector<std::string> devices;  // device names of vendor "Microsoft", in slot order
        std::string want;
    };
    const std::vector<Case> cases = {
        {{"Basic Display Adapter", "Card Z"}, "Microsoft Card Z"},
        {{"BASIC DISPLAY ADAPTER"}, "Graphics Processor"},
        {{"basic display adapter"}, "Graphics Processor"},
        {{"Basic Display Adapter 2"}, "Microsoft Basic Display Adapter 2"},
        {{"Card\x01With\x1f" "Controls\x7f"}, "Microsoft Card With Controls"},
        {{"Bad \xff Bytes"}, "Microsoft Bad \xef\xbf\xbd Bytes"},
    };
    for (const auto& c : cases) {
        Sources s;
        // The database has a vendor line followed by tab-indented device lines; devices are
        // numbered 0001, 0002 in hex, in slots 0000:01:00.0, 0000:02:00.0 and so on.
        std::string ids = "1414  Microsoft\n";
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            char dev[32];
            std::snprintf(dev, sizeof dev, "%04zx", i + 1);
            ids += std::string("\t") + dev + "  " + c.devices[i] + "\n";
            char slot[32];
            std::snprintf(slot, sizeof slot, "0000:0%zu:00.0", i + 1);
            add_pci(s.tree, slot, "0x030000", "0x1414", std::string("0x") + dev, "");
        }
        s.tree.write("own.ids", ids);
        s.sources.display_adapters.pci_ids = s.tree.path("own.ids");
        // Each control character becomes a space, with none left at the end, and the invalid byte
        // 0xff becomes U+FFFD, encoded as three bytes in UTF-8.
        EXPECT_EQ(detect_gpu_name(s.sources), c.want) << c.devices[0];
    }
}

}  // namespace
}  // namespace halvex::argb_hardware
