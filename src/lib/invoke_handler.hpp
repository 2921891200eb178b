#pragma once
// The command dispatcher: the page's commands by name, with their JSON arguments.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::shell {
class App;
class Window;
}  // namespace halvex::shell

namespace halvex::lib {

// ok: body is the reply as JSON text; otherwise body is the error text.
struct CommandReply {
    bool ok = false;
    std::string body;
};

using ReplyFn = std::function<void(CommandReply)>;

// The call's own context: the application handle and the calling window.
struct InvokeContext {
    shell::App* app = nullptr;
    shell::Window* window = nullptr;
};

// Decodes the arguments and runs the command; reply is called exactly once: on the command
// thread for the synchronous commands (one at a time, in arrival order; the window commands'
// bodies run on the shell's main thread meanwhile), on a runtime worker for the long ones.
// The call itself returns at once.
void invoke_handler(const std::string& command, const nlohmann::json& args, const InvokeContext& context,
                    ReplyFn reply);

}  // namespace halvex::lib
