/*
 * Finds the processes the full exit ends. select_leftover_processes keeps this program's direct
 * children, plus any service program whose executable lies inside one of the given folders.
 * leftover_processes builds those folders from the program folder and the normalized absolute
 * module folder, reads the process list with executables, and then drops the protected pids. The
 * overload with no arguments only supplies the process root and the module folder.
 */
#include "core/leftover_processes.hpp"

#include <unistd.h>

#include <filesystem>

#include "platform/process_closer.hpp"
#include "platform/program_paths.hpp"

namespace halvex::core {
namespace {

// An empty folder never matches, and the executable must be strictly longer than the folder. The
// prefix always ends in '/', so folder "/opt/hal" does not match "/opt/halvex/Tarnvel".
bool is_inside(const std::string& exe, const std::string& folder) {
    if (folder.empty() || exe.size() <= folder.size()) return false;
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return exe.starts_with(prefix);
}

bool is_service_program(const std::string& exe) {
    std::string name = std::filesystem::path(exe).filename().string();
    constexpr std::string_view deleted = " (deleted)";
    // Linux shows " (deleted)" after an exe link whose file was removed or replaced. Stripping it
    // lets a leftover from an overwritten install still match, so "Tarnvel (deleted)" becomes
    // "Tarnvel".
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
        name.resize(name.size() - deleted.size());
    }
    return name == "Tarnvel" || name == "openrgb" || name == "OpenRGB";
}

}  // namespace

std::string lighting_module_dir() {
    if (auto base = platform::local_app_data_dir()) return *base + "/Halvex/modules/argb";
    return "modules/argb";
}

std::vector<pid_t> select_leftover_processes(const std::vector<platform::ProcessInfo>& processes, pid_t self,
                                             const std::vector<std::string>& folders) {
    std::vector<pid_t> result;
    for (const auto& process : processes) {
        // Skips itself, and pids 0 and 1, before any other check.
        if (process.pid == self || process.pid <= 1) continue;
        // A direct child counts whatever its executable is. The folder test is only for the
        // others.
        bool ours = process.parent_pid == self;
        if (!ours && !process.exe.empty() && is_service_program(process.exe)) {
            for (const auto& folder : folders) {
                if (is_inside(process.exe, folder)) {
                    ours = true;
                    break;
                }
            }
        }
        if (ours) result.push_back(process.pid);
    }
    return result;
}

std::vector<pid_t> leftover_processes(const std::string& proc_root, const std::string& module_dir) {
    std::vector<std::string> folders;
    if (auto dir = platform::program_dir()) folders.push_back(*dir);
    std::error_code ec;
    // If the path cannot be made absolute, the module folder is left out, and only the program
    // folder is searched.
    auto module = std::filesystem::absolute(module_dir, ec);
    if (!ec) folders.push_back(module.lexically_normal().string());
    auto processes = platform::list_processes(proc_root, platform::ProcessDetails::with_exe);
    std::vector<pid_t> result;
    for (pid_t pid : select_leftover_processes(processes, ::getpid(), folders)) {
        if (!platform::is_protected_pid(pid)) result.push_back(pid);
    }
    return result;
}

std::vector<pid_t> leftover_processes() {
    return leftover_processes(platform::process_env("HALVEX_PROC_ROOT").value_or("/proc"), lighting_module_dir());
}

}  // namespace halvex::core
