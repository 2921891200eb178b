#pragma once
// The command dispatcher: the page's commands by name, with their JSON arguments.
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command_reply.hpp"

namespace halvex::core {

// Decodes the arguments and runs the command; reply is called exactly once, on this thread
// for the synchronous commands and on a runtime worker for the long ones.
void invoke_handler(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                    shell::ReplyFn reply);

}  // namespace halvex::core
