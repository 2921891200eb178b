// The one writer of fixed-shape records, in both its forms: members and items in the order
// written, keys from outside escaped, empty containers kept on one line.
#include "compact_json/compact_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace halvex::compact_json {
namespace {

// {"name":"x","list":[1,2],"map":{"a\"b":{}},"none":[]} in the form asked for.
std::string sample(bool pretty) {
    std::string out;
    {
        JsonObjectWriter top = pretty ? JsonObjectWriter(out, Pretty{0}) : JsonObjectWriter(out);
        top.text("name", "x");
        {
            std::string& at = top.key("list");
            JsonArrayWriter list = pretty ? JsonArrayWriter(at, top.nested()) : JsonArrayWriter(at);
            append_json_u64(list.item(), 1);
            append_json_u64(list.item(), 2);
        }
        {
            std::string& at = top.key("map");
            JsonObjectWriter map = pretty ? JsonObjectWriter(at, top.nested()) : JsonObjectWriter(at);
            std::string& inner = map.text_key("a\"b");
            JsonObjectWriter empty = pretty ? JsonObjectWriter(inner, map.nested()) : JsonObjectWriter(inner);
        }
        std::string& at = top.key("none");
        JsonArrayWriter none = pretty ? JsonArrayWriter(at, top.nested()) : JsonArrayWriter(at);
    }
    return out;
}

TEST(JsonWriter, CompactAndPrettyFormsOfOneRecord) {
    EXPECT_EQ(sample(false), R"({"name":"x","list":[1,2],"map":{"a\"b":{}},"none":[]})");
    const std::string pretty = sample(true);
    EXPECT_EQ(pretty,
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"map\": {\n"
              "    \"a\\\"b\": {}\n"
              "  },\n"
              "  \"none\": []\n"
              "}");
    // The same text the JSON library writes with a two-space indent.
    EXPECT_EQ(nlohmann::ordered_json::parse(pretty).dump(2), pretty);
}

}  // namespace
}  // namespace halvex::compact_json
