#pragma once
// Talking to a real program's browser host from a test: the dashboard address it prints,
// one command through its bridge, and its event stream followed as the page follows it.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::test {

struct Dashboard {
    int port = 0;
    std::string token;
};

inline std::optional<Dashboard> dashboard_of(const std::string& out) {
    static const std::regex line(R"(\[Halvex\] Dashboard: http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_\-]+))");
    std::smatch m;
    if (!std::regex_search(out, m, line)) return std::nullopt;
    return Dashboard{std::stoi(m[1]), m[2]};
}

// One command through the bridge; answers the bridge's reply object, or null when the
// connection gave no answer.
inline nlohmann::json invoke(const Dashboard& d, const std::string& cmd, const nlohmann::json& args,
                             int timeout_s = 20) {
    httplib::Client client("127.0.0.1", d.port);
    client.set_read_timeout(timeout_s, 0);
    httplib::Headers headers{{"X-Halvex-Token", d.token}};
    auto res = client.Post("/__shell/invoke", headers, nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(),
                           "application/json");
    if (!res) return nullptr;
    return nlohmann::json::parse(res->body, nullptr, false);
}

// Follows the dashboard's event stream on a thread of its own, handing each event block (the
// text up to its blank line, e.g. `data: {"event":...}`) to on_event until on_event answers
// false, stop() is called, or the stream ends. The object's end stops it and waits for the
// reader.
class DashboardEvents {
public:
    using OnEvent = std::function<bool(const std::string& block)>;

    DashboardEvents(const Dashboard& dash, OnEvent on_event, std::chrono::seconds read_timeout = std::chrono::seconds(120)) {
        std::promise<void> connected;
        connected_ = connected.get_future();
        reader_ = std::async(std::launch::async, [this, dash, read_timeout, on_event = std::move(on_event),
                                                  connected = std::move(connected)]() mutable {
            httplib::Client client("127.0.0.1", dash.port);
            client.set_read_timeout(static_cast<time_t>(read_timeout.count()), 0);
            httplib::Headers headers{{"Host", "127.0.0.1:" + std::to_string(dash.port)}};
            std::string pending;
            bool signalled = false;
            client.Get("/__shell/events?token=" + dash.token, headers, [&](const char* data, std::size_t len) {
                pending.append(data, len);
                for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                    const std::string block = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    if (!signalled && block.find(": connected") != std::string::npos) {
                        signalled = true;
                        connected.set_value();
                    }
                    if (!on_event(block)) return false;
                }
                return !stop_.load();
            });
            if (!signalled) connected.set_value();
        });
    }
    DashboardEvents(const DashboardEvents&) = delete;
    DashboardEvents& operator=(const DashboardEvents&) = delete;
    ~DashboardEvents() {
        stop();
        reader_.wait_for(std::chrono::seconds(30));
    }

    // Whether the stream was opened (the host's ": connected") within the limit; also true
    // when the reader ended without it, so that a caller never waits in vain.
    bool wait_connected(std::chrono::seconds limit = std::chrono::seconds(30)) {
        return connected_.wait_for(limit) == std::future_status::ready;
    }
    // Whether the reader has ended within the limit.
    bool wait_ended(std::chrono::seconds limit) { return reader_.wait_for(limit) == std::future_status::ready; }
    // The reader ends at the next data that comes.
    void stop() { stop_ = true; }

private:
    std::atomic<bool> stop_{false};
    std::future<void> connected_;
    std::future<void> reader_;
};

}  // namespace halvex::test
