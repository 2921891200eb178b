#pragma once
// A loopback HTTPS server for the updater's tests: cpp-httplib's SSL server on 127.0.0.1 with
// a port the system picks, serving a certificate made at test time by openssl, which the
// tests trust through a CA file of their own.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../minisign/minisign_tool.hpp"
#include "../platform/test_tree.hpp"

namespace halvex::test {

struct UpdateServerCertificate {
    fs::path cert, key;
};

// A self-signed certificate for the given subjectAltName ("IP:127.0.0.1,DNS:localhost").
inline UpdateServerCertificate make_update_server_certificate(const TempTree& tree, const std::string& name, const std::string& alt_names) {
    UpdateServerCertificate c{tree.path(name + "-cert.pem"), tree.path(name + "-key.pem")};
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", c.key.string(), "-out", c.cert.string(), "-days", "2", "-subj", "/CN=halvex test peer",
              "-addext", "subjectAltName=" + alt_names});
    return c;
}

class UpdateServer {
public:
    explicit UpdateServer(const UpdateServerCertificate& c) : server_(c.cert.c_str(), c.key.c_str()) {}
    ~UpdateServer() {
        release();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool valid() const { return server_.is_valid(); }
    httplib::SSLServer& server() { return server_; }

    // Handlers are added before this.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        wait_until([this] { return server_.is_running(); });
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    // Slow handlers wait here until the limit passes or the peer is released (at its end).
    void hold(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return released_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

}  // namespace halvex::test
