/*
 * Restarts the program through the platform helper with Malloc set to 1, passing main's argv
 * along.
 */
#include "shell/web_engine_system_heap.hpp"

#include "platform/restart_with_variable.hpp"

namespace halvex::shell {

void use_the_system_heap_in_the_web_engine(char* const* argv) { platform::restart_with_variable("Malloc", "1", argv); }

}  // namespace halvex::shell
