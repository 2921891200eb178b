#pragma once
// The running processes, read from a /proc tree (injectable so tests use fixture trees).
#include <sys/types.h>

#include <string>
#include <vector>

namespace halvex::platform {

struct ProcessInfo {
    pid_t pid = 0;
    std::string name;  // see process_name_from below
    // Read only when asked for (ProcessDetails::with_exe): the parent's pid and the resolved
    // executable path, empty when unreadable (another user's process).
    pid_t parent_pid = 0;
    std::string exe;
};

enum class ProcessDetails { names_only, with_exe };

// Every numeric entry of proc_root; an entry that vanishes or cannot be read is skipped.
std::vector<ProcessInfo> list_processes(const std::string& proc_root = "/proc",
                                        ProcessDetails details = ProcessDetails::names_only);

// One entry, or a ProcessInfo with pid 0 when it cannot be read.
ProcessInfo read_process(const std::string& proc_root, pid_t pid,
                         ProcessDetails details = ProcessDetails::names_only);

// Whether pid is a child of this process, by the parent's pid in its entry of proc_root.
bool is_child_of_this_process(const std::string& proc_root, pid_t pid);

// A /proc folder entry's name as a pid: digits only, above 0.
bool parse_pid_entry(const char* text, pid_t& pid);

// One entry read relative to an open /proc folder (the cheaper form for many reads), or a
// ProcessInfo with pid 0 when it cannot be read.
ProcessInfo read_process_at(int root_fd, pid_t pid, ProcessDetails details = ProcessDetails::names_only);

// The name a process is known by: a Windows program under Wine reports its image name
// ("iCUE.exe") as the last part of argv[0], which may hold either kind of slash; every other
// process its kernel name (comm), completed from argv[0] or the executable's file name when
// the kernel cut it at 15 characters.
std::string process_name_from(const std::string& comm, const std::string& argv0, const std::string& exe);

}  // namespace halvex::platform
