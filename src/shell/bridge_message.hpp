#pragma once
// One call from the page through the bridge: {"cmd": name, "args": {…}}, checked before
// anything is dispatched, and the reply sent back: {"ok": value} or {"err": text}.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/command_reply.hpp"

namespace halvex::shell {

inline constexpr std::size_t MAX_BRIDGE_MESSAGE_BYTES = 1024 * 1024;

struct BridgeCall {
    std::string cmd;
    nlohmann::json args;  // always an object
};

// The call, or the error text that answers a message that cannot be dispatched.
std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view text);

// The error text for a message over MAX_BRIDGE_MESSAGE_BYTES.
std::string oversized_bridge_message_error();

// {"ok": <reply JSON>} or {"err": "<text>"}.
std::string bridge_reply_json(const CommandReply& reply);

}  // namespace halvex::shell
