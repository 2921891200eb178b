#pragma once
// The names of the running processes, kept between passes over a /proc tree so that a pass
// costs one directory listing plus a name read only for the processes whose name can have
// changed: a process the cache has not seen (a new pid, or a pid whose /proc entry was made
// anew, which the listing itself tells by its inode number), a young process (fork, exec and
// a program renaming itself happen in its first moments), and, spread evenly over the passes,
// every other process once per recheck period (a long-running process may still exec).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process_list.hpp"

namespace halvex::platform {

struct ProcessNameCacheOptions {
    // A process is read again on each of its first young_passes passes...
    unsigned young_passes = 8;
    // ...and after that on one pass in every recheck_passes.
    unsigned recheck_passes = 20;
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

    std::string proc_root_;
    ProcessNameCacheOptions options_;
    std::unordered_map<pid_t, Entry> entries_;
    std::uint64_t pass_ = 0;
    std::uint64_t names_read_ = 0;
};

}  // namespace halvex::platform
