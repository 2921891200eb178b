/*
 * Tests line splitting in two forms. A LineSplitter is fed text in chunks, hands each finished
 * line to a callback and holds a partial line until more text or finish. It reports an overlong
 * line through a second callback. split_lines works on a whole text and keeps or drops the
 * carriage return before each line end.
 */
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
    // finish hands over the held "three", which has no line feed; without it the last line would
    // never reach on_line.
    splitter.finish(on_line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_EQ(overlong, 0);
}

TEST(LineSplitter, AnOverlongLineIsDroppedWholeAndReportedOnce) {
    // With a limit of 8, "0123456" (7 characters) is held, and the next chunk takes that line past
    // the limit. The rest of it, up to its line feed, is dropped too, and "next" is split as
    // usual.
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

// A whole text: the same line ends as the stream's, and a "\r" before them either kept (the
// system's files) or taken as part of the line end (files written with "\r\n").
TEST(SplitLines, AWholeTextSplitsAtLineFeedsWithTheCarriageReturnKeptOrDropped) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Lines kept;
        Lines dropped;
    };
    // A trailing line feed ends the last line rather than starting an empty one. Dropping takes
    // only the one "\r" right before a line end or the text's end, as "a\rb\r\r\n" shows.
    const Case cases[] = {
        {"", {}, {}},
        {"one", {"one"}, {"one"}},
        {"one\n", {"one"}, {"one"}},
        {"one\ntwo", {"one", "two"}, {"one", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}, {"one", "", "two"}},
        {"\n", {""}, {""}},
        {"one\r\ntwo\r\n", {"one\r", "two\r"}, {"one", "two"}},
        {"one\r\ntwo\r", {"one\r", "two\r"}, {"one", "two"}},
        {"a\rb\r\r\n", {"a\rb\r\r"}, {"a\rb\r"}},
        {"\r\n\r\n", {"\r", "\r"}, {"", ""}},
    };
    for (const auto& c : cases) {
        // Names the text of the case that fails, so a failed expectation points at its row.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(split_lines(c.text, CarriageReturn::kept), c.kept);
        EXPECT_EQ(split_lines(c.text, CarriageReturn::dropped), c.dropped);
    }
}

}  // namespace
}  // namespace halvex::platform
