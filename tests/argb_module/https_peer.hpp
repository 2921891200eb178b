/*
 * Provides HTTPS servers on loopback for tests. TestCertificates makes, once per program, a test
 * authority, a second unrelated authority and a server key and certificate signed by the first,
 * all in a temporary tree that lives until exit. HttpsPeer loads that certificate and binds to a
 * free loopback port at construction; routes are added through serve, redirect, status,
 * serve_stalling and serve_zeros, and only then does start() run the listener on its own thread. A
 * pre-routing hook records each request's path and User-Agent under a mutex for the test thread to
 * read back.
 */
#pragma once
// A loopback HTTPS server for the download tests: cpp-httplib's TLS server on a port the
// system picks, with a certificate for 127.0.0.1 signed by an authority made at test time
// with the openssl tool. Clients trust it only through the authority's file.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_tree.hpp"
#include "../zip_archive/zip_builder.hpp"

namespace halvex::test {

// One authority and server certificate per test program.
class TestCertificates {
public:
    // A function-local static, built on first use and shared by every peer and every client's
    // options; its constructor throws if any openssl step fails.
    static const TestCertificates& get() {
        static TestCertificates certs;
        return certs;
    }
    fs::path ca_file() const { return tree_.path("ca.pem"); }
    fs::path cert_file() const { return tree_.path("server.pem"); }
    fs::path key_file() const { return tree_.path("server.key"); }
    // A second authority that signed nothing the server uses.
    fs::path stranger_ca_file() const { return tree_.path("stranger.pem"); }

private:
    TestCertificates() {
        const auto dir = tree_.root();
        tree_.write("san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        // Order matters: the authority's key and certificate must exist before the server's
        // request is signed with them; the stranger authority signs nothing.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Halvex Test Authority"},
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "stranger.key", "-out", "stranger.pem", "-days", "2", "-subj", "/CN=Stranger"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "san.ext"},
        };
        // Each command runs in the tree's root, so the relative file names land there.
        for (const auto& s : steps)
            if (!run_tool(dir, s)) throw std::runtime_error("openssl failed: " + s[1]);
    }
    TempTree tree_;
};

class HttpsPeer {
public:
    HttpsPeer()
        : server_(TestCertificates::get().cert_file().c_str(), TestCertificates::get().key_file().c_str()) {
        if (!server_.is_valid()) throw std::runtime_error("TLS server could not start");
        // Binding in the constructor fixes the port before start(), so url() and port() can build
        // redirect targets while routes are still being added.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Runs before routing for every request, including paths with no route; returning
        // Unhandled lets normal routing go on.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req.path);
            user_agents_.push_back(req.get_header_value("User-Agent"));
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    // Routes are set first, then the server starts.
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Blocks until the listener reports running, so a request sent right after start() finds
        // it accepting.
        wait_until([this] { return server_.is_running(); });
    }
    // stop() ends listen_after_bind; a handler still blocked in serve_stalling would hold up the
    // join, so tests release it first.
    ~HttpsPeer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    void serve(const std::string& path, std::string body) {
        // Shared so every copy of the handler refers to one body string.
        auto shared = std::make_shared<std::string>(std::move(body));
        server_.Get(path, [shared](const httplib::Request&, httplib::Response& res) {
            res.set_content(*shared, "application/zip");
        });
    }
    void redirect(const std::string& path, const std::string& to) {
        server_.Get(path, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
    }
    // Sends a few bytes, then nothing until released.
    void serve_stalling(const std::string& path, std::shared_ptr<std::atomic<bool>> released) {
        server_.Get(path, [released](const httplib::Request&, httplib::Response& res) {
            // Declares 1000000 bytes but sends only four at offset 0; each later call polls the
            // flag every 20 ms and returns false once released, ending the response short of its
            // declared length.
            res.set_content_provider(1000000, "application/zip",
                                     [released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("PK\x03\x04", 4);
                                         while (!released->load())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return false;
                                     });
        });
    }
    // Zeros up to `length` bytes, with that length declared (or, for nullopt, sent in chunks
    // without a declared length); `sent` counts the bytes handed to the connection.
    void serve_zeros(const std::string& path, std::optional<std::size_t> length,
                     std::shared_ptr<std::atomic<std::uint64_t>> sent, std::size_t chunked_total = 0) {
        server_.Get(path, [length, sent, chunked_total](const httplib::Request&, httplib::Response& res) {
            // One 64 KiB block of zeros, built once and shared by every handler.
            static const std::string zeros(64 * 1024, '\0');
            if (length) {
                res.set_content_provider(*length, "application/zip",
                                         [sent](std::size_t, std::size_t want, httplib::DataSink& sink) {
                                             // Hands at most 64 KiB per call and adds what it
                                             // handed to `sent`; e.g. a declared 1 GiB needs 16384
                                             // calls if the client reads it all.
                                             const std::size_t n = std::min(want, zeros.size());
                                             *sent += n;
                                             return sink.write(zeros.data(), n);
                                         });
            } else {
                res.set_chunked_content_provider("application/zip", [sent, chunked_total](std::size_t offset,
                                                                                          httplib::DataSink& sink) {
                    // Sends whole 64 KiB chunks until the offset reaches chunked_total, then
                    // closes the stream: 8 MiB gives 128 chunks.
                    if (offset >= chunked_total) {
                        sink.done();
                        return true;
                    }
                    *sent += zeros.size();
                    return sink.write(zeros.data(), zeros.size());
                });
            }
        });
    }
    void status(const std::string& path, int code) {
        server_.Get(path, [code](const httplib::Request&, httplib::Response& res) { res.status = code; });
    }

    // Returns a copy under the lock, since the server thread may still be appending.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<std::string> user_agents() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return user_agents_;
    }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> user_agents_;
};

}  // namespace halvex::test
