#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_splitter.hpp"

namespace halvex::platform {
namespace {

TEST(LineSplitter, SplitsAcrossChunksAndDropsCarriageReturns) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    int overlong = 0;
    auto on_line = [&](std::string_view line) { lines.emplace_back(line); };
    auto on_overlong = [&] { ++overlong; };
    splitter.feed("one\r\ntw", on_line, on_overlong);
    splitter.feed("o\n\nthr", on_line, on_overlong);
    splitter.feed("ee", on_line, on_overlong);
    splitter.finish(on_line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_EQ(overlong, 0);
}

TEST(LineSplitter, AnOverlongLineIsDroppedWholeAndReportedOnce) {
    LineSplitter splitter(8);
    std::vector<std::string> lines;
    int overlong = 0;
    auto on_line = [&](std::string_view line) { lines.emplace_back(line); };
    auto on_overlong = [&] { ++overlong; };
    splitter.feed("short\n0123456", on_line, on_overlong);
    splitter.feed("789abcdef", on_line, on_overlong);
    splitter.feed("ghijk\nnext\n", on_line, on_overlong);
    EXPECT_EQ(lines, (std::vector<std::string>{"short", "next"}));
    EXPECT_EQ(overlong, 1);
}

}  // namespace
}  // namespace halvex::platform
