#pragma once
// Small helpers for the tests of the process's own threads: thread ids and names, a generous wait,
// whether a thread still exists, a gate a thread waits at until the test opens it, and the
// steps several threads took, in order.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

inline pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits (generously: the machine may be loaded) until the condition holds.
template <typename Condition>
bool wait_for(Condition condition) {
    for (int i = 0; i < 60'000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// The thread's name as the system shows it (empty once the thread is gone).
inline std::string thread_name(pid_t tid) {
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/comm").c_str(), "r");
    if (!f) return {};
    char buf[32] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string name(buf, n);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Whether the thread is still part of this process (a joined thread is gone).
inline bool thread_exists(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

// A point a piece of work (on another thread) waits at until the test opens it.
class Gate {
public:
    // Called by the work: says it is here, then waits for the gate to open.
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Waits (generously) until the work is at the gate.
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false, open_ = false;
};

// What happened, in order, from any thread.
class Steps {
public:
    void add(std::string step) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(step));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace halvex::test
