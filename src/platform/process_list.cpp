#include "platform/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

namespace halvex::platform {
namespace {

enum class Reads { until_end, one };

// Reads a small /proc file (relative to the open /proc folder, which saves the kernel the walk
// from the root for every file); false when it cannot be opened. Reads::one is for a file the
// kernel gives whole in its first read when it fits the buffer (comm, one short line): the
// read that would only find the end is saved.
bool read_small_file(int root_fd, const std::string& path, std::string& out, Reads reads = Reads::until_end) {
    int fd = ::openat(root_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (out.size() > 65536) break;
            if (reads == Reads::one && static_cast<std::size_t>(n) < sizeof buffer) break;
            continue;
        }
        break;
    }
    ::close(fd);
    return true;
}

std::string last_path_part(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with_exe(const std::string& name) { return ascii_iends_with(name, ".exe"); }

}  // namespace

bool parse_pid_entry(const char* text, pid_t& pid) {
    // Digits only: pid_t is signed, and "-1" is no process's folder.
    const std::string_view name(text);
    if (name.empty() || !is_ascii_digit(name.front())) return false;
    const auto value = parse_decimal<pid_t>(name);
    if (!value || *value <= 0) return false;
    pid = *value;
    return true;
}

namespace {

// The parent pid is the fourth field of stat, after the comm in parentheses (which may hold
// blanks and parentheses of its own, hence the search from the end).
pid_t parent_from_stat(const std::string& stat) {
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    const char* p = stat.c_str() + close + 1;
    while (*p == ' ') ++p;
    if (!*p) return 0;
    ++p;  // state
    while (*p == ' ') ++p;
    std::string_view field(p);
    field = field.substr(0, field.find(' '));
    return parse_decimal<pid_t>(field).value_or(0);
}

}  // namespace

std::string process_name_from(const std::string& comm, const std::string& argv0, const std::string& exe) {
    std::string arg_name = last_path_part(argv0);
    if (ends_with_exe(arg_name)) return arg_name;
    if (comm.size() >= 15) {
        if (arg_name.size() > comm.size() && arg_name.starts_with(comm)) return arg_name;
        std::string exe_name = last_path_part(exe);
        if (exe_name.size() > comm.size() && exe_name.starts_with(comm)) return exe_name;
    }
    return comm;
}

ProcessInfo read_process_at(int root_fd, pid_t pid, ProcessDetails details) {
    ProcessInfo info;
    const std::string dir = std::to_string(pid);
    std::string comm;
    if (!read_small_file(root_fd, dir + "/comm", comm, Reads::one)) return info;
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();

    const bool with_exe = details == ProcessDetails::with_exe;
    if (with_exe) {
        std::string stat;
        if (read_small_file(root_fd, dir + "/stat", stat)) info.parent_pid = parent_from_stat(stat);
        char target[4096];
        ssize_t n = ::readlinkat(root_fd, (dir + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) info.exe.assign(target, static_cast<std::size_t>(n));
    }

    // argv[0] is only needed when the kernel name may not be the whole story: a cut name, a
    // Wine loader, or a Windows image name.
    std::string argv0;
    if (comm.size() >= 15 || comm.starts_with("wine") || ends_with_exe(comm)) {
        std::string cmdline;
        if (read_small_file(root_fd, dir + "/cmdline", cmdline)) argv0 = cmdline.substr(0, cmdline.find('\0'));
    }

    info.pid = pid;
    info.name = process_name_from(comm, argv0, info.exe);
    return info;
}

ProcessInfo read_process(const std::string& proc_root, pid_t pid, ProcessDetails details) {
    int root_fd = ::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return {};
    ProcessInfo info = read_process_at(root_fd, pid, details);
    ::close(root_fd);
    return info;
}

bool is_child_of_this_process(const std::string& proc_root, pid_t pid) {
    return read_process(proc_root, pid, ProcessDetails::with_exe).parent_pid == ::getpid();
}

std::vector<ProcessInfo> list_processes(const std::string& proc_root, ProcessDetails details) {
    std::vector<ProcessInfo> result;
    DIR* dir = ::opendir(proc_root.c_str());
    if (!dir) return result;
    result.reserve(512);
    const int root_fd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!parse_pid_entry(entry->d_name, pid)) continue;
        ProcessInfo info = read_process_at(root_fd, pid, details);
        if (info.pid != 0) result.push_back(std::move(info));
    }
    ::closedir(dir);
    return result;
}

}  // namespace halvex::platform
