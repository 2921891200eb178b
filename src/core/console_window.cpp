/*
 * Builds and starts the user's console window. console_environment reads PATH and SHELL with
 * fallbacks. console_command searches the absolute PATH folders for a terminal and prefers pwsh
 * over a POSIX shell. open_powershell_window spawns the result and records the child in
 * POWERSHELL_CHILD. Each call prunes consoles that have already ended before adding the new one.
 */
#include "core/console_window.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "platform/process_spawn.hpp"

namespace halvex::core {

const char* const POWERSHELL_BANNER =
    "Write-Host '===================================================' -ForegroundColor Cyan; "
    "Write-Host '  HALVEX \u2014 HARDWARE TELEMETRY & POWERSHELL DECK  ' -ForegroundColor DarkCyan; "
    "Write-Host '===================================================' -ForegroundColor Cyan; "
    "Write-Host 'Interactive PowerShell terminal connected.' -ForegroundColor Gray; "
    "Write-Host ''";

namespace {

// The same banner for a POSIX shell: printed, then the user's shell replaces the script.
// The shell's path arrives as $1, never inside the script text.
constexpr const char* SHELL_BANNER_SCRIPT =
    "printf '\\033[96m%s\\033[0m\\n' '==================================================='; "
    "printf '\\033[36m%s\\033[0m\\n' '  HALVEX \u2014 HARDWARE TELEMETRY & POWERSHELL DECK  '; "
    "printf '\\033[96m%s\\033[0m\\n' '==================================================='; "
    "printf '\\033[37m%s\\033[0m\\n' 'Interactive PowerShell terminal connected.'; "
    "printf '\\n'; "
    "exec \"$1\" -i";

// The first executable file called name in the ':'-separated folders of path_list.
std::optional<std::string> find_executable(const std::string& name, const std::string& path_list) {
    std::stringstream folders(path_list);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/') continue;  // relative entries would follow the current folder
        std::string candidate = folder + "/" + name;
        // access with X_OK tests execute permission. With PATH set to "bin::/usr/bin", the first
        // two entries are skipped and /usr/bin/xterm is the only candidate tried.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Drops consoles whose process has ended, reaping them.
void forget_closed_consoles(std::vector<platform::ChildProcess>& consoles) {
    // A value from reap_if_ended marks a process that has ended and been reaped, and erase_if
    // removes exactly those entries.
    std::erase_if(consoles, [](platform::ChildProcess& c) { return platform::reap_if_ended(c).has_value(); });
}

}  // namespace

ConsoleEnvironment console_environment() {
    ConsoleEnvironment env;
    const char* path = std::getenv("PATH");
    // Without PATH, the usual system folders are searched. SHELL is kept only when it is an
    // absolute path, and anything else becomes /bin/sh.
    env.path_list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    const char* shell = std::getenv("SHELL");
    env.user_shell = (shell && *shell == '/') ? shell : "/bin/sh";
    return env;
}

std::optional<std::vector<std::string>> console_command(const ConsoleEnvironment& env) {
    auto terminal = find_executable("x-terminal-emulator", env.path_list);
    // x-terminal-emulator is tried first and xterm only when it is not found. Either way, the
    // program to run follows -e in the list.
    if (!terminal) terminal = find_executable("xterm", env.path_list);
    if (!terminal) return std::nullopt;
    if (auto pwsh = find_executable("pwsh", env.path_list)) {
        return std::vector<std::string>{*terminal, "-e", *pwsh, "-NoExit", "-ExecutionPolicy", "Bypass",
                                        "-Command", POWERSHELL_BANNER};
    }
    // With sh -c, the word after the script becomes $0 (halvex-console) and the next becomes $1.
    // The user's shell path therefore reaches exec "$1" -i as an argument and is never parsed as
    // script text.
    return std::vector<std::string>{*terminal, "-e", "/bin/sh", "-c", SHELL_BANNER_SCRIPT, "halvex-console",
                                    env.user_shell};
}

ConsoleReply open_powershell_window(process_state::ProcessStatics& statics, const ConsoleEnvironment& env) {
    auto command = console_command(env);
    if (!command) {
        // When no terminal is found, the error is reported with the ENOENT text, in the same form
        // as a spawn failure.
        return {false, "Failed to open PowerShell: " + std::error_code(ENOENT, std::generic_category()).message()};
    }
    platform::SpawnOptions options;
    options.program = command->front();
    options.arguments.assign(command->begin() + 1, command->end());
    options.inherit_output = true;  // the user's window: nothing of ours is hidden or redirected
    options.death_signal = SIGTERM;  // closed like a window when the program goes
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    if (!child) return {false, "Failed to open PowerShell: " + ec.message()};
    // The pid is read now because child is moved into the shared list below.
    const pid_t pid = child->pid;
    {
        auto lock = statics.POWERSHELL_CHILD.lock();
        // With a poisoned lock the child is not recorded, yet the window is still reported as
        // opened.
        if (!lock.poisoned()) {
            forget_closed_consoles(*lock);
            lock->push_back(std::move(*child));
        }
    }
    return {true, "PowerShell window opened (PID: " + std::to_string(pid) + ")"};
}

}  // namespace halvex::core
