#pragma once
// Starts the running program again in the same process, with one more environment variable:
// for the settings a shared library reads once, while it loads, before any of the program's
// own code runs.
namespace halvex::platform {

// Nothing happens when the variable is already set (by the user, or by the start this one
// came from). Otherwise it is set in this process and the program is started again with the
// same arguments (argv as main got it): this returns only when that failed, and the program
// then goes on as it is, the variable set for the processes it starts.
void restart_with_variable(const char* name, const char* value, char* const* argv);

}  // namespace halvex::platform
