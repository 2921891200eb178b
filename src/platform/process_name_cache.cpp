#include "platform/process_name_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex::platform {
ProcessNameCache::ProcessNameCache(std::string proc_root, ProcessNameCacheOptions options)
    : proc_root_(std::move(proc_root)), options_(options) {
    if (options_.recheck_passes == 0) options_.recheck_passes = 1;
}

bool ProcessNameCache::due(pid_t pid, const Entry& entry) const {
    if (pass_ - entry.first_pass < options_.young_passes) return true;
    // Spread by pid so that each pass rereads about one in recheck_passes of the old processes.
    return (static_cast<std::uint64_t>(pid) + pass_) % options_.recheck_passes == 0;
}

std::vector<ProcessInfo> ProcessNameCache::refresh() {
    std::vector<ProcessInfo> result;
    DIR* dir = ::opendir(proc_root_.c_str());
    if (!dir) {
        entries_.clear();
        return result;
    }
    ++pass_;
    result.reserve(entries_.size() + 64);
    const int root_fd = ::dirfd(dir);
    while (dirent* item = ::readdir(dir)) {
        pid_t pid = 0;
        if (!parse_pid_entry(item->d_name, pid)) continue;
        const auto identity = static_cast<std::uint64_t>(item->d_ino);
        auto found = entries_.find(pid);
        const bool known = found != entries_.end() && found->second.identity == identity;
        if (!known || due(pid, found->second)) {
            ++names_read_;
            ProcessInfo info = read_process_at(root_fd, pid, ProcessDetails::names_only);
            if (info.pid == 0) {
                if (found != entries_.end()) entries_.erase(found);
                continue;
            }
            if (!known) {
                Entry fresh;
                fresh.identity = identity;
                fresh.first_pass = pass_;
                found = entries_.insert_or_assign(pid, std::move(fresh)).first;
            }
            found->second.name = std::move(info.name);
        }
        found->second.last_pass = pass_;
        result.push_back(ProcessInfo{pid, found->second.name, 0, {}});
    }
    ::closedir(dir);
    // Processes that are gone leave the cache with this pass.
    std::erase_if(entries_, [&](const auto& item) { return item.second.last_pass != pass_; });
    return result;
}

ProcessInfo ProcessNameCache::reread(pid_t pid) {
    int root_fd = ::open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return {};
    ++names_read_;
    ProcessInfo info = read_process_at(root_fd, pid, ProcessDetails::names_only);
    struct stat st {};
    const bool have_identity = ::fstatat(root_fd, std::to_string(pid).c_str(), &st, 0) == 0;
    ::close(root_fd);
    auto found = entries_.find(pid);
    if (info.pid == 0 || !have_identity) {
        if (found != entries_.end()) entries_.erase(found);
        return info;
    }
    if (found != entries_.end() && found->second.identity == static_cast<std::uint64_t>(st.st_ino)) {
        found->second.name = info.name;
    } else if (found != entries_.end()) {
        entries_.erase(found);  // made anew: the next pass treats it as new
    }
    return info;
}

}  // namespace halvex::platform
