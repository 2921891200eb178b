#pragma once
// Every child process we start is recorded here from its start until it is reaped, so that a
// stop can end whatever is still running (the tool a thread is waiting for, a console, the
// sidecar) and see each one reaped before the program goes. Each child leads a process group
// of its own; ending a child signals that whole group, so a tool's own helpers go with it.
//
// The owner of a child (the thread that waits for it, or the slot that holds it) reaps it
// through reap_child; when a stop has to reap a child itself, its status is kept for the owner.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

class ChildRegistry {
public:
    ChildRegistry() = default;
    ChildRegistry(const ChildRegistry&) = delete;
    ChildRegistry& operator=(const ChildRegistry&) = delete;

    // Held by a spawner from before its fork until the child is added, so that a stop never
    // misses a child that is being started. admitting() is false once closed.
    std::unique_lock<std::mutex> lock_for_start() { return std::unique_lock<std::mutex>(mutex_); }
    bool admitting(const std::unique_lock<std::mutex>& held) const;
    // Records a started child (with a duplicate of its pidfd, or none); the lock is held.
    void add(const std::unique_lock<std::mutex>& held, pid_t pid, int pidfd);

    // Reaps the child when it has ended, waiting for that when block is set. Answers its wait
    // status; nothing when it has not ended (only without block) or is not ours to reap.
    std::optional<int> reap_child(pid_t pid, int pidfd, bool block);

    // No child may start any more (the program is going).
    void close();

    // Ends every child still recorded: SIGTERM to its process group, then, for those that have
    // not ended within grace, SIGKILL; then reaps each (its owner usually does, else the stop
    // does and keeps the status for the owner), waiting at most grace again. Answers how many
    // children were signalled.
    std::size_t end_all(std::chrono::milliseconds grace);

    // The pids recorded and not yet reaped.
    std::vector<pid_t> running() const;

private:
    struct Entry {
        pid_t pid = -1;
        UniqueFd pidfd;  // our own duplicate; -1 when the kernel gave none
        bool reaped = false;
        int status = 0;
    };
    Entry* find(pid_t pid);
    bool reap_locked(Entry& entry, bool block);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    bool closed_ = false;
};

// The process's registry, used by every spawn of ours.
ChildRegistry& child_registry();

// How long a stop lets children end on SIGTERM before it kills their groups.
inline constexpr std::chrono::milliseconds kChildStopGrace{500};

}  // namespace halvex::platform
