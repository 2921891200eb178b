#pragma once
// One page call as the shell carries it to the program's command handler, and the reply that
// the handler gives back.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::shell {

class App;
class Window;

// ok: body is the reply as JSON text; otherwise body is the error text.
struct CommandReply {
    bool ok = false;
    std::string body;
};

using ReplyFn = std::function<void(CommandReply)>;

// The call's own context: the application handle and the calling window.
struct InvokeContext {
    App* app = nullptr;
    Window* window = nullptr;
};

// The program's command handler: it gets the command's name and JSON arguments and calls
// reply exactly once.
using CommandHandler =
    std::function<void(const std::string&, const nlohmann::json&, const InvokeContext&, ReplyFn)>;

}  // namespace halvex::shell
