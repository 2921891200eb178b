#pragma once
// Commands whose bodies belong to parts of the program this build does not contain yet.
// They are recognised and their arguments decoded; the call then answers
// "{name} is not available in this build".
#include <string>
#include <vector>

#include "core/invoke_handler.hpp"

namespace halvex::core {

// Every command that answers the not-available text, in the dispatcher's table order.
const std::vector<std::string>& commands_not_available();

shell::CommandReply not_available_reply(const std::string& command);

}  // namespace halvex::core
