// Keeping a refused file aside: its name, a name of its own for each one, never replacing
// another, and never moving a file that a writer replaced meanwhile.
#include "platform/file_set_aside.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"
#include "test_tree.hpp"

namespace halvex::test {
namespace {

// 2024-01-02 03:04:05 UTC.
const std::chrono::system_clock::time_point kWhen = std::chrono::system_clock::from_time_t(1704164645);

TEST(FileSetAside, TheFileIsRenamedBesideItselfAndNeverOverAnother) {
    TempTree tree;
    const fs::path file = tree.path("argb_config.json");
    EXPECT_EQ(platform::set_aside_name(file, kWhen), tree.path("argb_config.json.rejected-20240102T030405Z"));
    for (int n = 1; n <= 3; ++n) {
        tree.write("argb_config.json", "refused " + std::to_string(n));
        auto aside = platform::set_file_aside(file, std::nullopt, kWhen);
        ASSERT_TRUE(std::holds_alternative<fs::path>(aside)) << std::get<std::string>(aside);
        const fs::path want = n == 1 ? tree.path("argb_config.json.rejected-20240102T030405Z")
                                     : tree.path("argb_config.json.rejected-20240102T030405Z-" + std::to_string(n));
        EXPECT_EQ(std::get<fs::path>(aside), want);
        EXPECT_EQ(read_text(want), "refused " + std::to_string(n));
        EXPECT_FALSE(fs::exists(file));
    }
    // Nothing there: an error, nothing made.
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::set_file_aside(file, std::nullopt, kWhen)));
}

TEST(FileSetAside, AFileReplacedSinceItWasReadStays) {
    TempTree tree;
    const fs::path file = tree.write("settings.json", "refused");
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto read_one = platform::file_identity(fd.get());
    ASSERT_TRUE(read_one);
    // A writer puts a good file in its place (a new file renamed over it).
    tree.write("settings.json.new", "good");
    fs::rename(tree.path("settings.json.new"), file);
    auto aside = platform::set_file_aside(file, read_one, kWhen);
    ASSERT_TRUE(std::holds_alternative<std::string>(aside));
    EXPECT_EQ(std::get<std::string>(aside), "the file was replaced while it was read");
    EXPECT_EQ(read_text(file), "good");
    // The one that was read is moved.
    platform::UniqueFd again(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    aside = platform::set_file_aside(file, platform::file_identity(again.get()), kWhen);
    ASSERT_TRUE(std::holds_alternative<fs::path>(aside));
    EXPECT_EQ(read_text(std::get<fs::path>(aside)), "good");
}

}  // namespace
}  // namespace halvex::test
