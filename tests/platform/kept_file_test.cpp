#include "platform/kept_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_tree.hpp"

using halvex::platform::KeptFile;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Rewrites the file in place (same inode), as the kernel's files change under a reader.
void rewrite_in_place(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

TEST(KeptFile, ReadsTheCurrentTextThroughTheKeptDescriptor) {
    TempTree tree;
    const fs::path path = tree.write("stat", "cpu 1 2 3\n");
    KeptFile file(path.string());
    EXPECT_EQ(file.read(), "cpu 1 2 3\n");
    EXPECT_TRUE(file.is_open());
    // Shorter, then longer than one read buffer: each read starts from the beginning.
    rewrite_in_place(path, "cpu 9\n");
    EXPECT_EQ(file.read(), "cpu 9\n");
    const std::string big(20000, 'x');
    rewrite_in_place(path, big);
    EXPECT_EQ(file.read(), big);
    EXPECT_EQ(file.read(100), big.substr(0, 100));
}

// The cases where the kept descriptor no longer names the file: each read must give the text
// at the path now, or nothing while there is none.
TEST(KeptFile, OpensAfreshWhenTheFileIsGoneOrReplaced) {
    TempTree tree;
    const fs::path path = tree.path("meminfo");
    KeptFile file(path.string());

    EXPECT_EQ(file.read(), std::nullopt);  // not there yet
    EXPECT_FALSE(file.is_open());
    tree.write("meminfo", "first\n");
    EXPECT_EQ(file.read(), "first\n");  // appeared: tried again on the next read

    fs::remove(path);
    EXPECT_EQ(file.read(), std::nullopt);  // deleted: the old text is not served
    EXPECT_FALSE(file.is_open());
    tree.write("meminfo", "second\n");
    EXPECT_EQ(file.read(), "second\n");

    // Replaced by a rename (a device re-enumerated, a file written atomically).
    tree.write("meminfo.new", "third\n");
    fs::rename(tree.path("meminfo.new"), path);
    EXPECT_EQ(file.read(), "third\n");
}

TEST(KeptFile, KernelFilesReadAgainFromTheStart) {
    KeptFile file("/proc/self/stat");
    auto first = file.read();
    auto second = file.read();
    ASSERT_TRUE(first && second);
    // The same process each time, and a whole line (the text is made afresh for each read).
    EXPECT_EQ(first->substr(0, first->find(' ')), std::to_string(::getpid()));
    EXPECT_EQ(second->substr(0, second->find(' ')), std::to_string(::getpid()));
    EXPECT_EQ(second->back(), '\n');
}
