/*
 * Walks the process list under proc_root, picks each process whose executable lies under the
 * module folder and is named openrgb, and asks the closer to end it, returning the pids it closed.
 */
#include "argb_module/module_process_stop.hpp"

#include "platform/process_list.hpp"

namespace halvex::argb_module {

namespace fs = std::filesystem;

bool is_module_openrgb(const std::string& exe, const fs::path& module_dir) {
    std::string path = exe;
    // An executable replaced while it ran is reported with this mark.
    const std::string deleted = " (deleted)";
    // Stripping the mark lets a server whose executable an earlier swap replaced still match its
    // old path.
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    fs::path file(path);
    if (file.filename() != "openrgb" || !file.is_absolute()) return false;
    std::error_code ec;
    // Resolving the folder lets a relative or symlinked module_dir compare with the absolute exe
    // path; if that fails, the absolute normalized form is used.
    fs::path folder = fs::weakly_canonical(module_dir, ec);
    if (ec) folder = fs::absolute(module_dir, ec).lexically_normal();
    fs::path rel = file.lexically_normal().lexically_relative(folder);
    // A non-empty relative path not starting with ".." means the file lies below the folder:
    // /opt/m/bin/openrgb against /opt/m gives bin/openrgb, which is accepted.
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

std::vector<pid_t> stop_module_openrgb_processes(const fs::path& module_dir, platform::ProcessCloser& closer,
                                                 const std::string& proc_root) {
    std::vector<pid_t> ended;
    for (const auto& p : platform::list_processes(proc_root, platform::ProcessDetails::with_exe)) {
        if (platform::is_protected_pid(p.pid) || !is_module_openrgb(p.exe, module_dir)) continue;
        if (closer.close(p.pid)) ended.push_back(p.pid);
    }
    return ended;
}

}  // namespace halvex::argb_module
