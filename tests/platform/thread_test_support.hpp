#pragma once
// Small helpers for the tests of the process's own threads: thread ids, a generous wait and
// whether a thread still exists.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

// Whether the thread is still part of this process (a joined thread is gone).
inline bool thread_exists(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

}  // namespace halvex::test
