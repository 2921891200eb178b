#include "platform/process_name_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace halvex::platform {
ProcessNameCache::ProcessNameCache(std::string proc_root, ProcessNameCacheOptions options)
    : proc_root_(std::move(proc_root)), options_(options), loadavg_(proc_root_ + "/loadavg") {
    if (options_.recheck_passes == 0) options_.recheck_passes = 1;
    char self[32];
    const ssize_t n = ::readlink((proc_root_ + "/self").c_str(), self, sizeof self - 1);
    own_namespace_ = n > 0 && std::string(self, static_cast<std::size_t>(n)) == std::to_string(::getpid());
}

std::optional<std::string> ProcessNameCache::last_pid() {
    if (!own_namespace_) return std::nullopt;
    auto text = loadavg_.read(256);
    if (!text) return std::nullopt;
    const auto end = text->find_last_not_of(" \n");
    if (end == std::string::npos) return std::nullopt;
    const auto begin = text->find_last_of(' ', end);
    if (begin == std::string::npos) return std::nullopt;
    return text->substr(begin + 1, end - begin);
}

std::vector<ProcessInfo> ProcessNameCache::refresh_kept() {
    std::vector<ProcessInfo> result;
    UniqueFd root(::open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        entries_.clear();
        listed_at_.reset();
        return result;
    }
    ++pass_;
    result.reserve(entries_.size());
    for (auto item = entries_.begin(); item != entries_.end();) {
        const pid_t pid = item->first;
        Entry& entry = item->second;
        if (due(pid, entry)) {
            ++names_read_;
            ProcessInfo info = read_process_at(root.get(), pid, ProcessDetails::names_only);
            if (info.pid == 0) {
                item = entries_.erase(item);
                continue;
            }
            entry.name = std::move(info.name);
        }
        entry.last_pass = pass_;
        result.push_back(ProcessInfo{pid, entry.name, 0, {}});
        ++item;
    }
    return result;
}

bool ProcessNameCache::due(pid_t pid, const Entry& entry) const {
    if (pass_ - entry.first_pass < options_.young_passes) return true;
    // Spread by pid so that each pass rereads about one in recheck_passes of the old processes.
    return (static_cast<std::uint64_t>(pid) + pass_) % options_.recheck_passes == 0;
}

std::vector<ProcessInfo> ProcessNameCache::refresh() {
    // Read before the listing: a process made while the listing runs moves it past this.
    std::optional<std::string> last = last_pid();
    if (last && last == listed_at_) return refresh_kept();
    listed_at_.reset();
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
    listed_at_ = std::move(last);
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
