/*
 * Keeps process names between passes over a /proc tree. refresh() reads the last pid from loadavg
 * first, and when it equals the value stored at the last complete listing it hands off to
 * refresh_kept(), which rereads by pid only the due entries. Otherwise it lists the tree with
 * getdents64, adds or replaces entries whose pid or inode is new, rereads due ones and drops those
 * not seen. Both passes recompute recheck_period_ before their loop, which due() then uses.
 * reread() refreshes a single entry between passes.
 */
#include "platform/process_name_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace halvex::platform {
namespace {

// Room for the whole of a big machine's /proc in one call (an entry takes about 32 bytes).
constexpr std::size_t kListingBytes = 256u << 10;

}  // namespace

ProcessNameCache::ProcessNameCache(std::string proc_root, ProcessNameCacheOptions options)
    : proc_root_(std::move(proc_root)), options_(options), loadavg_(proc_root_ + "/loadavg") {
    // A zero here would make the period formula divide by zero, or let recheck_period_ be zero for
    // the modulo in due().
    if (options_.recheck_passes == 0) options_.recheck_passes = 1;
    if (options_.recheck_limit == 0) options_.recheck_limit = 1;
    char self[32];
    // The tree's "self" link holds the reader's pid as that tree's namespace numbers it; only when
    // it equals getpid() is loadavg's last pid meaningful for this tree.
    const ssize_t n = ::readlink((proc_root_ + "/self").c_str(), self, sizeof self - 1);
    own_namespace_ = n > 0 && std::string(self, static_cast<std::size_t>(n)) == std::to_string(::getpid());
}

int ProcessNameCache::open_root(UniqueFd& scratch) {
    // Only a tree that is_in_kernel_proc accepts is kept; any other is reopened each pass and
    // closed when scratch goes out of scope.
    if (kept_root_) return kept_root_.get();
    scratch.reset(::open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (scratch && is_in_kernel_proc(scratch.get())) {
        kept_root_ = std::move(scratch);
        return kept_root_.get();
    }
    return scratch.get();
}

std::optional<std::string> ProcessNameCache::last_pid() {
    if (!own_namespace_) return std::nullopt;
    auto text = loadavg_.read(256);
    if (!text) return std::nullopt;
    // For a text ending "2/1024 31337\n", end lands on the final '7' and begin on the space before
    // it, giving "31337".
    const auto end = text->find_last_not_of(" \n");
    if (end == std::string::npos) return std::nullopt;
    const auto begin = text->find_last_of(' ', end);
    if (begin == std::string::npos) return std::nullopt;
    return text->substr(begin + 1, end - begin);
}

std::vector<ProcessInfo> ProcessNameCache::refresh_kept() {
    std::vector<ProcessInfo> result;
    UniqueFd scratch;
    const int root = open_root(scratch);
    if (root < 0) {
        entries_.clear();
        // Forgetting the listing point makes the next refresh list the tree again.
        listed_at_.reset();
        return result;
    }
    ++pass_;
    // With 300 entries and recheck_limit 12 the ceiling is 25, above recheck_passes 20, so about
    // 12 old names are reread per pass.
    recheck_period_ = std::max<std::uint64_t>(options_.recheck_passes,
                                              (entries_.size() + options_.recheck_limit - 1) / options_.recheck_limit);
    result.reserve(entries_.size());
    for (auto item = entries_.begin(); item != entries_.end();) {
        const pid_t pid = item->first;
        Entry& entry = item->second;
        if (due(pid, entry)) {
            ++names_read_;
            ProcessInfo info = read_process_at(root, pid, ProcessDetails::names_only);
            if (info.pid == 0) {
                // erase returns the next iterator, so the increment below is skipped.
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
    // first_pass is the pass of insertion, so with young_passes 8 an entry first seen on pass 5 is
    // reread on passes 5 through 12.
    if (pass_ - entry.first_pass < options_.young_passes) return true;
    // Spread by pid so that each pass rereads about one in recheck_period_ of the old processes.
    return (static_cast<std::uint64_t>(pid) + pass_) % recheck_period_ == 0;
}

std::vector<ProcessInfo> ProcessNameCache::refresh() {
    // Read before the listing: a process made while the listing runs moves it past this.
    std::optional<std::string> last = last_pid();
    // An unknown last pid never matches, so such a tree is always listed.
    if (last && last == listed_at_) return refresh_kept();
    listed_at_.reset();
    std::vector<ProcessInfo> result;
    UniqueFd scratch;
    const int root = open_root(scratch);
    // The kept descriptor's directory offset is left at the end by the previous listing; rewinding
    // it restarts the listing.
    if (root < 0 || ::lseek(root, 0, SEEK_SET) != 0) {
        entries_.clear();
        return result;
    }
    ++pass_;
    recheck_period_ = std::max<std::uint64_t>(options_.recheck_passes,
                                              (entries_.size() + options_.recheck_limit - 1) / options_.recheck_limit);
    result.reserve(entries_.size() + 64);
    if (listing_.size() < kListingBytes) listing_.resize(kListingBytes);
    for (;;) {
        const ssize_t got = ::getdents64(root, listing_.data(), listing_.size());
        // Zero marks the end of the directory; any other error also ends the listing, and entries
        // not yet seen are then dropped by the erase_if below.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* item = reinterpret_cast<const dirent64*>(listing_.data() + at);
            // Advanced before the pid check, so skipping entries such as "self" still moves on.
            at += item->d_reclen;
            pid_t pid = 0;
            if (!parse_pid_entry(item->d_name, pid)) continue;
            const auto identity = static_cast<std::uint64_t>(item->d_ino);
            auto found = entries_.find(pid);
            // A known pid with a different inode is a new process under a reused pid;
            // insert_or_assign then replaces the entry and restarts its young passes.
            const bool known = found != entries_.end() && found->second.identity == identity;
            if (!known || due(pid, found->second)) {
                ++names_read_;
                ProcessInfo info = read_process_at(root, pid, ProcessDetails::names_only);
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
            // Marks the entry as seen; erase_if drops every entry left unmarked this pass.
            found->second.last_pass = pass_;
            result.push_back(ProcessInfo{pid, found->second.name, 0, {}});
        }
    }
    // Processes that are gone leave the cache with this pass.
    std::erase_if(entries_, [&](const auto& item) { return item.second.last_pass != pass_; });
    // last was read before the listing began, so a process made during it moves the last pid and
    // forces the next pass to list.
    listed_at_ = std::move(last);
    return result;
}

ProcessInfo ProcessNameCache::reread(pid_t pid) {
    UniqueFd scratch;
    const int root = open_root(scratch);
    if (root < 0) return {};
    ++names_read_;
    ProcessInfo info = read_process_at(root, pid, ProcessDetails::names_only);
    struct stat st {};
    // The pid folder's inode is the same identity that d_ino gives in the listing.
    const bool have_identity = ::fstatat(root, std::to_string(pid).c_str(), &st, 0) == 0;
    auto found = entries_.find(pid);
    if (info.pid == 0 || !have_identity) {
        if (found != entries_.end()) entries_.erase(found);
        return info;
    }
    // An unknown pid is not added here; the next listing adds it.
    if (found != entries_.end() && found->second.identity == static_cast<std::uint64_t>(st.st_ino)) {
        found->second.name = info.name;
    } else if (found != entries_.end()) {
        entries_.erase(found);  // made anew: the next pass treats it as new
    }
    return info;
}

}  // namespace halvex::platform
