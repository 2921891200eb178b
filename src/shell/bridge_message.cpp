/*
 * Checks a page message before dispatch and encodes the command's reply. parse_bridge_message
 * refuses, in this order, oversize, deep nesting, NUL bytes, bad JSON and a wrong shape, so the
 * JSON parser only sees text already bounded.
 */
#include "shell/bridge_message.hpp"

#include "compact_json/json_depth.hpp"

namespace halvex::shell {

std::string oversized_bridge_message_error() {
    return "Bridge message rejected: larger than " + std::to_string(MAX_BRIDGE_MESSAGE_BYTES) + " bytes";
}

std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view text) {
    if (text.size() > MAX_BRIDGE_MESSAGE_BYTES) return oversized_bridge_message_error();
    if (compact_json::json_nesting_exceeds(text)) return "Bridge message rejected: " + compact_json::json_nesting_error();
    if (compact_json::json_text_holds_nul(text))
        return std::string("Bridge message rejected: ") + compact_json::JSON_NUL_ERROR;
    // With exceptions off, the parser marks bad text as discarded instead of throwing.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) return std::string("Bridge message rejected: not valid JSON");
    if (!message.is_object()) return std::string("Bridge message rejected: not a JSON object");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return std::string("Bridge message rejected: no command name");
    BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
    // Absent or null args become an empty object; anything other than an object is refused.
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object()) return std::string("Bridge message rejected: args is not a JSON object");
        call.args = std::move(*args);
    }
    return call;
}

std::string bridge_reply_json(const CommandReply& reply) {
    if (reply.ok) {
        // The reply body is the command's JSON text; an empty body is a null reply, and a
        // body that is not JSON is never spliced into the answer.
        if (reply.body.empty()) return R"({"ok":null})";
        // A body of "42" gives {"ok":42}; a body of "abc" fails accept, and the page gets an error
        // instead.
        if (!nlohmann::json::accept(reply.body))
            return nlohmann::json{{"err", "Command reply is not valid JSON"}}.dump();
        return "{\"ok\":" + reply.body + "}";
    }
    // The replace handler turns invalid UTF-8 in the error text into replacement characters
    // instead of throwing.
    return nlohmann::json{{"err", reply.body}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace halvex::shell
