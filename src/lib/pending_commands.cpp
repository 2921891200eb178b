/*
 * Names the commands this build refuses, and builds the error reply that names each one.
 */
#include "lib/pending_commands.hpp"

namespace halvex::lib {

const std::vector<std::string>& commands_not_available() {
    // Built once on the first call; every call returns the same vector.
    static const std::vector<std::string> names = {
        "set_argb_single_led",
        "set_argb_ram_leds",
        "test_argb_calibration_signal",
    };
    return names;
}

CommandReply not_available_reply(const std::string& command) {
    return {false, command + " is not available in this build"};
}

}  // namespace halvex::lib
