#pragma once
// The console window the user can open from the page: a terminal running PowerShell when it
// is installed, else the user's own shell, both greeting with the Halvex banner.
#include <optional>
#include <string>
#include <vector>

#include "process_state/process_statics.hpp"

namespace halvex::core {

// The PowerShell banner script: one argument, 360 bytes of UTF-8.
extern const char* const POWERSHELL_BANNER;

// Where programs are looked up and which shell stands in when there is no PowerShell.
struct ConsoleEnvironment {
    std::string path_list;   // PATH
    std::string user_shell;  // SHELL, or /bin/sh
};

ConsoleEnvironment console_environment();

// The argument list of the terminal, or nothing when no terminal program is found.
std::optional<std::vector<std::string>> console_command(const ConsoleEnvironment& env);

struct ConsoleReply {
    bool ok = false;
    std::string text;  // "PowerShell window opened (PID: N)" or the error text
};

// Starts the console and keeps it with every other console still open in POWERSHELL_CHILD,
// for the stop sequence to close. Consoles the user has already closed are dropped.
ConsoleReply open_powershell_window(process_state::ProcessStatics& statics, const ConsoleEnvironment& env);
inline ConsoleReply open_powershell_window() { return open_powershell_window(process_state::process_statics(), console_environment()); }

}  // namespace halvex::core
