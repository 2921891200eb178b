#pragma once
// Helpers for the shell tests: pumping the GLib main loop (the shell's main thread is the
// test's thread) until a condition holds. Given the host, its own turn is taken, as its loop
// takes it (work handed to the main thread then runs outside the library's dispatch).
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "shell/shell_host.hpp"

namespace halvex::shell::testing {

// One turn without waiting; false when nothing was ready.
inline bool pump_once(HostedApp* host) {
    return host ? host->iterate(false) : g_main_context_iteration(nullptr, FALSE);
}

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(90),
                       HostedApp* host = nullptr) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!pump_once(host)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds span, HostedApp* host = nullptr) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        if (!pump_once(host)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace halvex::shell::testing
