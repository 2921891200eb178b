#pragma once
// A shell::App for the telemetry tests: records every emitted event, and what the latest
// snapshot slot held at the moment of each emit.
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
    };

    explicit RecordingApp(telemetry::LatestTelemetrySlot& latest) : latest_(latest), runtime_(2) {}
    ~RecordingApp() override { runtime_.stop(); }

    shell::Window* get_window(const std::string&) override { return nullptr; }
    void emit(const std::string& event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload_json, telemetry::latest_telemetry_json(latest_)});
        changed_.notify_all();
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
    telemetry::LatestTelemetrySlot& latest_;
    shell::AsyncRuntime runtime_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace halvex::test
