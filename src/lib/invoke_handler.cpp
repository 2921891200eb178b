/*
 * Answers every command name, whatever its arguments, with a single not-found error reply.
 */
#include "lib/invoke_handler.hpp"

namespace halvex::lib {

void invoke_handler(const std::string& command, const nlohmann::json&, const InvokeContext&, ReplyFn reply) {
    reply({false, "Command " + command + " not found"});
}

}  // namespace halvex::lib
