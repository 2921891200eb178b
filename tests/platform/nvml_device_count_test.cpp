// The NVML loader's device count against the test peers' stand-in library: the library's own
// count when it gives one, else the handles that answer from index 0.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/nvml_library.hpp"
#include "test_tree.hpp"

namespace halvex::platform {
namespace {

TEST(NvmlDeviceCount, TheLibrarysCountElseTheHandlesThatAnswer) {
    const std::string library = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";
    ASSERT_TRUE(std::filesystem::exists(library));
    test::TempTree tree;
    const auto config = tree.path("nvml.conf");
    ::setenv("HALVEX_NVML_STUB_CONFIG", config.c_str(), 1);
    const std::pair<const char*, unsigned> cases[] = {
        {"count=3\n", 3},       // counted by the library
        {"", 1},                // no count: the one handle that answers
        {"device=fail\n", 0},   // no count and no handle
    };
    for (const auto& [text, count] : cases) {
        std::ofstream(config) << text;
        auto nvml = NvmlLibrary::load(library);
        ASSERT_TRUE(nvml) << text;
        EXPECT_EQ(nvml->device_count(), count) << text;
    }
    ::unsetenv("HALVEX_NVML_STUB_CONFIG");
}

}  // namespace
}  // namespace halvex::platform
