// The one whole-file reader: its bound, what a longer file gives at the caller's choice, and
// its errors.
#include "platform/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/unique_fd.hpp"
#include "test_tree.hpp"

namespace halvex::platform {
namespace {

using test::TempTree;

TEST(TextFile, ABoundKeepsTheStartOrRefusesAtTheCallersChoice) {
    TempTree tree;
    const std::string text(20000, 'x');  // more than one read
    const std::string path = tree.write("file", text).string();
    struct Case {
        std::size_t bound;
        WhenLonger when_longer;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {20000, WhenLonger::refuse, text},                    // exactly the bound: whole
        {20000, WhenLonger::keep_start, text},
        {19999, WhenLonger::keep_start, text.substr(0, 19999)},  // one past it
        {19999, WhenLonger::refuse, std::nullopt},
        {0, WhenLonger::refuse, std::nullopt},
        {0, WhenLonger::keep_start, std::string()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_text_file(path, c.bound, c.when_longer), c.expected)
            << c.bound << " " << static_cast<int>(c.when_longer);

    const std::string empty = tree.write("empty", "").string();
    EXPECT_EQ(read_text_file(empty, 0, WhenLonger::refuse), std::string());
}

TEST(TextFile, AnOpenFileIsReadFromItsStartWithoutMovingItsPosition) {
    TempTree tree;
    UniqueFd fd(::open(tree.write("file", "0123456789").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    for (int round = 0; round < 2; ++round) {
        const BoundedText read = read_bounded(fd.get(), 6);
        EXPECT_EQ(read.text, "012345");
        EXPECT_TRUE(read.longer);
        EXPECT_EQ(read.error, 0);
    }
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 4);
    const BoundedText whole = read_bounded(fd.get(), 10);
    EXPECT_EQ(whole.text, "0123456789");
    EXPECT_FALSE(whole.longer);
}

TEST(TextFile, WhatCannotBeOpenedOrReadGivesNothing) {
    TempTree tree;
    EXPECT_EQ(read_text_file(tree.path("missing").string()), std::nullopt);
    EXPECT_EQ(read_text_file(tree.root().string()), std::nullopt);  // a folder opens but reads EISDIR
    UniqueFd folder(::open(tree.root().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_EQ(read_bounded(folder.get(), 100).error, EISDIR);
    // A kernel file that makes its text on every read is read whole.
    const auto self = read_text_file("/proc/self/status", MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->rfind("Name:", 0), 0u) << *self;
}

}  // namespace
}  // namespace halvex::platform
