// The atomic writer and what stands in the way of the file it writes.
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_tree.hpp"

namespace halvex::platform {
namespace {

using test::TempTree;
namespace fs = std::filesystem;

std::vector<fs::path> kept_beside(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(name + ".rejected-")) kept.push_back(e.path());
    return kept;
}

std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder in the file's place is kept aside with all it holds and the file is written; a
// link to a folder is not ours to move, and the error names both.
TEST(AtomicFile, AFolderInTheFilesPlaceIsKeptAsideAndALinkToOneIsNamed) {
    for (const char* name : {"settings.json", "argb_config.json", "registry.json"}) {
        SCOPED_TRACE(name);
        TempTree tree;
        const fs::path file = tree.path(name);
        tree.write(std::string(name) + "/inner/held.txt", "held");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(write_file_atomically(file, "{}"), std::nullopt);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(text_of(file), "{}");
        const auto kept = kept_beside(tree.root(), name);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(text_of(kept[0] / "inner/held.txt"), "held");
        EXPECT_NE(log.find("kept as " + kept[0].string()), std::string::npos) << log;
    }
    TempTree tree;
    fs::create_directories(tree.path("elsewhere"));
    fs::create_symlink(tree.path("elsewhere"), tree.path("settings.json"));
    EXPECT_EQ(write_file_atomically(tree.path("settings.json"), "{}"),
              "the link " + tree.path("settings.json").string() + " names the folder " +
                  tree.path("elsewhere").string() + ": point it at a file or remove it");
    EXPECT_TRUE(fs::is_symlink(tree.path("settings.json")));
    EXPECT_TRUE(fs::is_empty(tree.path("elsewhere")));
    EXPECT_TRUE(kept_beside(tree.root(), "settings.json").empty());
}

}  // namespace
}  // namespace halvex::platform
