#pragma once
// Slow peers against a loopback HTTP server: each holds a connection open by sending the
// opening of a request (its request line and first fields) and then one more header line
// every interval, never finishing the head, and is replaced as soon as the server cuts it off.
// Used by the load tests and benchmarks of the browser host and of the sensor tree.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.hpp"

namespace halvex::loopback_http::testing {

class SlowPeers {
public:
    SlowPeers(int port, std::size_t count, std::string opening, std::chrono::milliseconds interval = 2s)
        : port_(port), opening_(std::move(opening)), interval_(interval), sockets_(count) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowPeers() {
        stop_ = true;
        thread_.join();
    }
    std::size_t rounds() const { return rounds_; }
    std::size_t open_at_last_round() const { return open_; }
    std::size_t replaced() const { return replaced_; }

private:
    void run() {
        std::size_t line = 0;
        while (!stop_) {
            std::size_t open = 0;
            for (auto& s : sockets_) {
                pollfd p{s.fd, POLLIN, 0};
                bool cut = s.fd < 0 || ::poll(&p, 1, 0) != 0;
                if (!cut && !send_text(s.fd, "X-Drip-" + std::to_string(line) + ": slow\r\n")) cut = true;
                if (cut) {
                    if (s.fd >= 0) ++replaced_;
                    s = Socket(connect_loopback(port_));
                    if (s.fd < 0 || !send_text(s.fd, opening_)) continue;
                }
                ++open;
            }
            ++line;
            open_ = open;
            ++rounds_;
            const auto next = std::chrono::steady_clock::now() + interval_;
            while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(10ms);
        }
    }

    int port_;
    std::string opening_;
    std::chrono::milliseconds interval_;
    std::vector<Socket> sockets_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> rounds_{0}, open_{0}, replaced_{0};
};

}  // namespace halvex::loopback_http::testing
