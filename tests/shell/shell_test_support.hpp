#pragma once
// Helpers for the shell tests: pumping the main loop (the shell's main thread is the test's
// thread) until a condition holds. The host's own turn is taken, as its loop takes it: work
// handed to the main thread then runs outside the library's dispatch, as in the program.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "shell/main_thread_queue.hpp"
#include "shell/shell_host.hpp"

namespace halvex::shell::testing {

// One turn without waiting; false when nothing was ready.
inline bool pump_once(HostedApp& host) { return host.iterate(false); }

// Turns until done holds, for at most the limit (false then); a turn that found nothing ready
// is followed by a short pause.
inline bool take_turns_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                             const std::function<bool()>& turn) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!turn()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Turns for the span, paused as above.
inline void take_turns_for(std::chrono::milliseconds span, const std::function<bool()>& turn) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        if (!turn()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline bool pump_until(HostedApp& host, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    return take_turns_until(done, limit, [&] { return pump_once(host); });
}

inline void pump_for(HostedApp& host, std::chrono::milliseconds span) {
    take_turns_for(span, [&] { return pump_once(host); });
}

// The loop's turns while no host is there (one was destroyed, the next is not built): the
// library finishes what the last one left, its window's teardown; no work of a host is left.
inline void pump_between_hosts_for(std::chrono::milliseconds span) {
    take_turns_for(span, [] { return g_main_context_iteration(nullptr, FALSE) != FALSE; });
}

// The main thread of a test that builds no host but hands work to the main thread as a host
// does: the work is posted to a queue of ours and run between the loop's turns, outside the
// library's dispatch, as the host runs it.
class HostlessMainThread {
public:
    PostToMain poster() {
        return [this](std::function<void()> work) { queue_.post(std::move(work)); };
    }
    // One turn of the loop without waiting, then the work posted; false when nothing was ready.
    bool turn() {
        bool any = g_main_context_iteration(nullptr, FALSE) != FALSE;
        while (auto work = queue_.next()) {
            (*work)();
            any = true;
        }
        return any;
    }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
        return take_turns_until(done, limit, [this] { return turn(); });
    }

private:
    MainThreadQueue queue_;
};

}  // namespace halvex::shell::testing
