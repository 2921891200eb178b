#pragma once
// A shell::App for the telemetry tests: records every emitted event, whether it went as a feed
// reading, what the latest snapshot slot held at the moment of each emit, and when and on
// which thread it was emitted.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shell/async_runtime.hpp"
#include "shell/shell_app.hpp"
#include "telemetry/latest_telemetry.hpp"

namespace halvex::test {

class RecordingApp : public shell::App {
public:
    struct Event {
        std::string name;
        std::string payload;
        std::optional<std::string> latest_at_emit;
        bool feed;  // sent as a feed reading (a page nobody sees may take it later)
        pid_t thread;
        std::chrono::steady_clock::time_point at;
    };

    explicit RecordingApp(telemetry::LatestTelemetrySlot& latest) : latest_(latest), runtime_(2) {}
    ~RecordingApp() override { runtime_.stop(); }

    shell::Window* get_window(const std::string&) override { return nullptr; }
    void emit(const std::string& event, const std::string& payload_json) override { record(event, payload_json, false); }
    void emit_feed(const std::string& event, const std::string& payload_json) override {
        record(event, payload_json, true);
    }
    void run_on_main(std::function<void()> fn) override { fn(); }
    shell::AsyncRuntime& runtime() override { return runtime_; }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until at least n events arrived (a liveness bound, not a speed check).
    bool wait_for_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= n; });
    }

private:
    void record(const std::string& event, const std::string& payload_json, bool feed) {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload_json, telemetry::latest_telemetry_json(latest_), feed,
                           static_cast<pid_t>(::syscall(SYS_gettid)), std::chrono::steady_clock::now()});
        changed_.notify_all();
    }

    telemetry::LatestTelemetrySlot& latest_;
    shell::AsyncRuntime runtime_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace halvex::test
