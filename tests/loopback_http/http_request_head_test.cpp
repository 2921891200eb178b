// The request head as the loopback server reads it: the request line, fields, query and the
// body's framing, and where a head ends in the bytes read so far.
#include <gtest/gtest.h>

#include <variant>

#include "loopback_http/http_request_head.hpp"

using namespace halvex::loopback_http;

TEST(HttpRequestHead, ReadsTheRequestLineFieldsQueryAndFraming) {
    auto parsed = parse_request_head(
        "POST /a%20b/c?token=x%2By+z&empty&token=second HTTP/1.0\r\nHost: h\r\ncontent-length:  12 \r\n"
        "Connection: Keep-Alive\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<RequestHead>(parsed));
    const auto& head = std::get<RequestHead>(parsed);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.path, "/a b/c");
    EXPECT_EQ(head.query_param("token"), "x+y z");
    EXPECT_EQ(head.query_param("empty"), "");
    EXPECT_EQ(head.query_param("missing"), "");
    EXPECT_EQ(head.field("HOST"), "h");
    EXPECT_EQ(head.content_length, 12u);
    EXPECT_EQ(head.minor_version, 0);
    EXPECT_TRUE(head.keep_alive());
    EXPECT_TRUE(head.has_body());

    struct KeepCase {
        const char* text;
        bool keep;
    } keeps[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
    };
    for (const auto& k : keeps)
        EXPECT_EQ(std::get<RequestHead>(parse_request_head(k.text)).keep_alive(), k.keep) << k.text;

    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nA: b\r\n"), std::string_view::npos);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nrest"), 18u);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\n\nrest"), 16u);
    // Resuming after a split line end still finds it.
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\n", 16), 18u);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\n", 17), 18u);
}
