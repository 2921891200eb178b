#pragma once
// The command dispatcher: the page's commands by name, with their JSON arguments.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_reply.hpp"

namespace halvex::core {

// Decodes the arguments and runs the command; reply is called exactly once: on the command
// thread for the synchronous commands (one at a time, in arrival order; the window commands'
// bodies run on the shell's main thread meanwhile), on the lighting command thread for the
// lighting commands (one at a time, in arrival order among themselves, never holding up the
// others; at most MAX_WAITING_LIGHTING_COMMANDS wait, and one beyond them is refused at once),
// on a runtime worker for the long ones. get_argb_state, once the state was built, is
// answered on the command thread, from the state as it last stood while a lighting command
// or a rescan holds it. The call itself returns at once. A command whose work throws
// (anything, of any type) is answered with the failure's text as its error and logged; the
// thread or worker it ran on goes on with the next command, and the program's stop sequence
// does not run.
void invoke_handler(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                    shell::ReplyFn reply);

// The names of every command the dispatcher takes.
std::vector<std::string> command_names();
// Whether the shell takes the command however many lighting calls wait (the program's exit).
bool always_admitted_command(const std::string& command);

}  // namespace halvex::core
