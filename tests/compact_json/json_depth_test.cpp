#include "compact_json/json_depth.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace halvex::compact_json;
using nlohmann::json;

TEST(JsonNesting, CountsOnlyStructureOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t max_depth;
        bool exceeds;
    } cases[] = {
        {R"([[1]])", 2, false},
        {R"([[[1]]])", 2, true},
        {R"(["[[[[", "\"[[[["])", 1, false},
        {R"({"a":{"b":{}}})", 2, true},
        {R"({"a\\":[{"b":1}]})", 3, false},  // an escaped backslash ends before the quote
        {"42", 0, false},
        {"[]", 0, true},
        {"]]]][", 1, false},  // stray closers do not go below zero
        {std::string(256, '[') + std::string(256, ']'), 256, false},
        {std::string(257, '[') + std::string(257, ']'), 256, true},
        // 400 KB, 200,000 deep: refused at the 257th bracket.
        {std::string(200'000, '[') + std::string(200'000, ']'), 256, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_nesting_exceeds(c.text, c.max_depth), c.exceeds) << c.text.substr(0, 40);
    }
    EXPECT_EQ(json_nesting_error(), "JSON nests deeper than 256 levels");
}

TEST(JsonNesting, DepthOfABuiltValueIsFoundWithoutRecursion) {
    EXPECT_EQ(json_value_depth(json(5)), 0u);
    EXPECT_EQ(json_value_depth(json::array()), 1u);
    EXPECT_EQ(json_value_depth(json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
    // Built level by level: 5,001 deep, counted only up to one past the limit asked for.
    json root = json::array();
    json* at = &root;
    for (int i = 1; i < 5000; i += 2) {
        at->push_back(json::object());
        at = &at->back();
        (*at)["k"] = json::array();
        at = &(*at)["k"];
    }
    EXPECT_EQ(json_value_depth(root, 10'000), 5001u);
    EXPECT_EQ(json_value_depth(root, 256), 257u);
}

TEST(JsonNesting, BoundedWriterStopsAtItsLimit) {
    const json value = json::parse(R"({"b":[1,2,{"c":"\u00e9"}],"a":null})");
    for (int indent : {-1, 2}) {
        const std::string full = value.dump(indent);
        EXPECT_EQ(dump_json_bounded(value, indent, full.size()), full) << indent;
        EXPECT_EQ(dump_json_bounded(value, indent, full.size() - 1), std::nullopt) << indent;
    }
    // Invalid UTF-8 in a value is replaced, as the settings writer always did.
    EXPECT_EQ(dump_json_bounded(json("a\xff"), -1, 100), "\"a\xEF\xBF\xBD\"");
    // A small value whose pretty form grows with the square of its depth is never built whole.
    json deep = json::array();
    json* at = &deep;
    for (int i = 0; i < 250; ++i) {
        at->push_back(json::array());
        at = &at->back();
    }
    for (int i = 0; i < 20'000; ++i) at->push_back(0);
    EXPECT_EQ(dump_json_bounded(deep, 2, 4u << 20), std::nullopt);
    EXPECT_TRUE(dump_json_bounded(deep, -1, 4u << 20).has_value());
}
