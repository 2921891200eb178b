#pragma once
// What a whole-program test saw, in the order it saw it (events from the dashboard's stream,
// requests sent and replies), recorded from any thread.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace halvex::test {

class Observed {
public:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        log_.push_back(what);
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Where `what` was first seen; -1 when never.
    std::ptrdiff_t position(const std::string& what) const {
        auto l = log();
        auto at = std::find(l.begin(), l.end(), what);
        return at == l.end() ? -1 : at - l.begin();
    }
    // How often `what` was seen from the first `marker` on.
    std::size_t count_after(const std::string& marker, const std::string& what) const {
        auto l = log();
        auto at = std::find(l.begin(), l.end(), marker);
        return at == l.end() ? 0 : static_cast<std::size_t>(std::count(at, l.end(), what));
    }
    // How often `what` was seen from the first `from` up to the first `to` after it.
    std::size_t count_between(const std::string& from, const std::string& to, const std::string& what) const {
        auto l = log();
        auto a = std::find(l.begin(), l.end(), from);
        auto b = std::find(a, l.end(), to);
        return a == l.end() ? 0 : static_cast<std::size_t>(std::count(a, b, what));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// For DashboardEvents: each telemetry event of the stream is noted as "telemetry".
inline bool note_telemetry_event(Observed& seen, const std::string& event) {
    if (event.find("\"event\":\"telemetry-update\"") != std::string::npos) seen.add("telemetry");
    return true;
}

}  // namespace halvex::test
