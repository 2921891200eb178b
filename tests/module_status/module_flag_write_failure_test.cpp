// A settings file that cannot be written: the flag's write says so in the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "../platform/test_tree.hpp"
#include "module_status/module_flags.hpp"

namespace halvex::module_status {
namespace {

TEST(ModuleSettingsFlag, AWriteThatFailsIsLogged) {
    test::TempTree tree;
    const auto path = tree.path("settings.json");
    // A link to a folder where the file should be (a folder itself would be moved aside).
    std::filesystem::create_directories(tree.path("elsewhere"));
    std::filesystem::create_symlink(tree.path("elsewhere"), path);
    ::testing::internal::CaptureStderr();
    write_module_settings_flag(path, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[ARGB Module] Could not record the module's state in " + path.string() + ": ", 0), 0u) << log;
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace halvex::module_status
