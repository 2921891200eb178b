// Messages from the page are checked before anything is dispatched.
#include <gtest/gtest.h>

#include "shell/bridge_message.hpp"

using namespace halvex::shell;

// Each case must come back as the error text, word for word. The cases follow the order of the
// checks: text that is not JSON, JSON that is not an object, an object whose "cmd" is missing,
// empty or not a string, then "args" that is present but neither an object nor null. So {"cmd":
// 42} parses and is an object, yet is reported as having no command name rather than a wrongly
// typed one.
TEST(BridgeMessage, BadMessagesAreAnsweredWithAnErrorText) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"not json", "Bridge message rejected: not valid JSON"},
        {"", "Bridge message rejected: not valid JSON"},
        {"{\"cmd\": \"x\"", "Bridge message rejected: not valid JSON"},
        {"[\"app_ready\"]", "Bridge message rejected: not a JSON object"},
        {"\"app_ready\"", "Bridge message rejected: not a JSON object"},
        {"{}", "Bridge message rejected: no command name"},
        {"{\"args\": {}}", "Bridge message rejected: no command name"},
        {"{\"cmd\": \"\"}", "Bridge message rejected: no command name"},
        {"{\"cmd\": 42}", "Bridge message rejected: no command name"},
        {"{\"cmd\": null}", "Bridge message rejected: no command name"},
        {"{\"cmd\": \"set_poll_rate\", \"args\": [1]}", "Bridge message rejected: args is not a JSON object"},
        {"{\"cmd\": \"set_poll_rate\", \"args\": 5}", "Bridge message rejected: args is not a JSON object"},
    };
    for (const auto& c : cases) {
        // Streaming the case's text after each assertion makes a failure name the message that
        // broke it.
        auto result = parse_bridge_message(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.text;
        EXPECT_EQ(std::get<std::string>(result), c.error) << c.text;
    }
}

// Depth counts every object and array. The message's own object is level 1, "args" is level 2, and
// each bracket adds one more. With 255 brackets that is 257 levels, which is refused; with 254 it
// is exactly 256, which is accepted.
TEST(BridgeMessage, DeepMessagesAreRefusedBeforeAnythingIsBuilt) {
    // 400 KB and 200,000 deep in the arguments, within the size limit; and just over the
    // depth limit counting the message's own object.
    const std::string deep = R"({"cmd":"save_app_settings","args":{"settings":)" + std::string(200'000, '[') +
                             std::string(200'000, ']') + "}}";
    // The text is kept under the size cap so that the 400 KB message fails on depth, not with the
    // size error.
    ASSERT_LT(deep.size(), MAX_BRIDGE_MESSAGE_BYTES);
    const std::string just_over = R"({"cmd":"x","args":{"a":)" + std::string(255, '[') + std::string(255, ']') + "}}";
    for (const std::string* text : {&deep, &just_over}) {
        auto result = parse_bridge_message(*text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), "Bridge message rejected: JSON nests deeper than 256 levels");
    }
    const std::string at_limit = R"({"cmd":"x","args":{"a":)" + std::string(254, '[') + std::string(254, ']') + "}}";
    EXPECT_TRUE(std::holds_alternative<BridgeCall>(parse_bridge_message(at_limit)));
}

// The JSON reader stops at a NUL byte; a message with one is refused whole, not read up to it.
TEST(BridgeMessage, MessagesHoldingANulByteAreRefused) {
    const std::string good = R"({"cmd":"get_app_settings"})";
    // The NUL is placed three ways: after a whole message followed by junk, as the last byte, and
    // inside the command name. If only the text up to the NUL were read, the first two would pass
    // as the good message.
    for (const std::string& text : {good + std::string(1, '\0') + "{{{{ not json", good + std::string(1, '\0'),
                                    std::string("{\"cmd\":\"get_app_") + '\0' + "settings\"}"}) {
        auto result = parse_bridge_message(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text.size();
        EXPECT_EQ(std::get<std::string>(result), "Bridge message rejected: JSON text holds a NUL byte");
    }
    // The same message without the NUL is accepted, so the refusals above come from the NUL alone.
    ASSERT_TRUE(std::holds_alternative<BridgeCall>(parse_bridge_message(good)));
}

TEST(BridgeMessage, MessagesOverOneMebibyteAreRefusedUnparsed) {
    // Builds a message of exactly the cap: the 11-byte object plus trailing spaces, which JSON
    // allows after the value.
    std::string padding(MAX_BRIDGE_MESSAGE_BYTES, ' ');
    std::string at_limit = "{\"cmd\":\"x\"}";
    at_limit += padding.substr(0, MAX_BRIDGE_MESSAGE_BYTES - at_limit.size());
    ASSERT_EQ(at_limit.size(), MAX_BRIDGE_MESSAGE_BYTES);
    EXPECT_TRUE(std::holds_alternative<BridgeCall>(parse_bridge_message(at_limit)));
    // One byte more is refused, so the cap is inclusive; the error text names the cap in bytes.
    auto over = parse_bridge_message(at_limit + " ");
    ASSERT_TRUE(std::holds_alternative<std::string>(over));
    EXPECT_EQ(std::get<std::string>(over), "Bridge message rejected: larger than 1048576 bytes");
}

TEST(BridgeMessage, GoodMessagesCarryNameAndArguments) {
    auto a = parse_bridge_message(R"({"cmd":"set_fan_speed","args":{"fanId":"all","mode":"auto","speed":50}})");
    ASSERT_TRUE(std::holds_alternative<BridgeCall>(a));
    EXPECT_EQ(std::get<BridgeCall>(a).cmd, "set_fan_speed");
    EXPECT_EQ(std::get<BridgeCall>(a).args["fanId"], "all");
    // A missing "args" and a null one both give an empty object.
    for (const char* text : {R"({"cmd":"app_ready"})", R"({"cmd":"app_ready","args":null})"}) {
        auto b = parse_bridge_message(text);
        ASSERT_TRUE(std::holds_alternative<BridgeCall>(b)) << text;
        EXPECT_TRUE(std::get<BridgeCall>(b).args.is_object());
        EXPECT_TRUE(std::get<BridgeCall>(b).args.empty());
    }
}

// On success the body is spliced in as raw JSON, so "1000" becomes a number, an object stays an
// object, and an empty body becomes null. On failure the text becomes a JSON string with its quote
// and backslash escaped.
TEST(BridgeMessage, RepliesAreOkValueOrErrText) {
    EXPECT_EQ(bridge_reply_json({true, "1000"}), R"({"ok":1000})");
    EXPECT_EQ(bridge_reply_json({true, R"({"a":[1,2]})"}), R"({"ok":{"a":[1,2]}})");
    EXPECT_EQ(bridge_reply_json({true, ""}), R"({"ok":null})");
    EXPECT_EQ(bridge_reply_json({false, "Command nope not found"}), R"({"err":"Command nope not found"})");
    EXPECT_EQ(bridge_reply_json({false, "quote \" and \\"}), R"({"err":"quote \" and \\"})");
    // A body that is not JSON never becomes part of the answer.
    EXPECT_EQ(bridge_reply_json({true, "1}, {\"x\":2"}), R"({"err":"Command reply is not valid JSON"})");
}
