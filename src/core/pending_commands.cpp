/*
 * Lists the commands that answer "not available" and builds their failed reply, which names the
 * command.
 */
#include "core/pending_commands.hpp"

namespace halvex::core {

const std::vector<std::string>& commands_not_available() {
    static const std::vector<std::string> names = {};
    return names;
}

shell::CommandReply not_available_reply(const std::string& command) {
    return {false, command + " is not available in this build"};
}

}  // namespace halvex::core
