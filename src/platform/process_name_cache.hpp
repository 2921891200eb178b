#pragma once
// The names of the running processes, kept between passes over a /proc tree so that a pass
// costs one directory listing plus a name read only for the processes whose name can have
// changed: a process the cache has not seen (a new pid, or a pid whose /proc entry was made
// anew, which the listing itself tells by its inode number), a young process (fork, exec and
// a program renaming itself happen in its first moments), and, spread evenly over the passes,
// every other process once per recheck period (a long-running process may still exec). The
// period grows with the number of processes so that a pass rereads at most recheck_limit old
// names: the cost of a pass does not grow with the machine's process count.
//
// The listing is one getdents64 call with a large buffer (plus the one that finds the end),
// on a descriptor of /proc kept open between passes; a name is the comm file read in one read
// (argv[0] only where the rules need it, see process_list.hpp).
//
// A new process takes a new pid, and the system tells the last pid it gave out (the last
// field of <proc>/loadavg, for the pid namespace of the reader). When that has not moved since
// the last listing, no process can have been added, so the pass does without the listing (whose
// cost in the kernel grows with the number of processes) and reads by pid only the names that
// are due. This holds only when the tree is our own namespace's /proc (its "self" names us);
// any other tree is listed on every pass.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kept_file.hpp"
#include "platform/process_list.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {

struct ProcessNameCacheOptions {
    // A process is read again on each of its first young_passes passes...
    unsigned young_passes = 8;
    // ...and after that on one pass in every recheck_passes...
    unsigned recheck_passes = 20;
    // ...or, with more old processes than recheck_passes * recheck_limit, in a period long
    // enough that a pass rereads about recheck_limit of them.
    unsigned recheck_limit = 12;
};

class ProcessNameCache {
public:
    explicit ProcessNameCache(std::string proc_root, ProcessNameCacheOptions options = {});

    // One pass: every numeric entry of the tree with its name (names only, as list_processes).
    std::vector<ProcessInfo> refresh();
    // A fresh read of one process, which also replaces its cached name; pid 0 when gone.
    ProcessInfo reread(pid_t pid);

    // How many name reads the cache has made so far.
    std::uint64_t names_read() const { return names_read_; }

private:
    struct Entry {
        std::uint64_t identity = 0;  // the inode number of the process's /proc entry
        std::string name;
        std::uint64_t first_pass = 0;
        std::uint64_t last_pass = 0;
    };

    bool due(pid_t pid, const Entry& entry) const;
    // The descriptor of the tree for this pass: the kept one for the kernel's /proc (which
    // cannot be replaced), else the tree opened afresh by its path into scratch; -1 when it
    // cannot be opened.
    int open_root(UniqueFd& scratch);
    // The last pid given out, when the tree can tell it (see above).
    std::optional<std::string> last_pid();
    // A pass over the kept processes only: the due names read by pid, the gone ones dropped.
    std::vector<ProcessInfo> refresh_kept();

    std::string proc_root_;
    ProcessNameCacheOptions options_;
    std::unordered_map<pid_t, Entry> entries_;
    std::uint64_t pass_ = 0;
    std::uint64_t recheck_period_ = 1;  // for this pass, from recheck_passes and recheck_limit
    UniqueFd kept_root_;  // the kernel's /proc only
    std::vector<char> listing_;  // getdents64 buffer, kept between passes
    std::uint64_t names_read_ = 0;
    bool own_namespace_ = false;
    KeptFile loadavg_;
    std::optional<std::string> listed_at_;  // the last pid when the last listing was made
};

}  // namespace halvex::platform
