#pragma once
// Slow peers against a loopback HTTP server: each holds a connection open by sending a
// request line and then one header line every 2 s, and is replaced as soon as the server
// cuts it off. Used by the browser host's load test and benchmark.
#include <atomic>
#include <thread>
#include <vector>

#include "raw_http.hpp"

namespace halvex::shell::testing {

class SlowPeers {
public:
    SlowPeers(int port, std::size_t count) : port_(port), sockets_(count) {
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
        const std::string start = "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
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
                    if (s.fd < 0 || !send_text(s.fd, start)) continue;
                }
                ++open;
            }
            ++line;
            open_ = open;
            ++rounds_;
            for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(100ms);
        }
    }

    int port_;
    std::vector<Socket> sockets_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> rounds_{0}, open_{0}, replaced_{0};
};

}  // namespace halvex::shell::testing
