#pragma once
// The browser host: the page and its bridge served over HTTP on 127.0.0.1 for a browser
// (no display, or HALVEX_SHELL=browser). Calls are POST /__shell/invoke with the run's
// token in X-Halvex-Token; events are the Server-Sent Events stream
// GET /__shell/events?token=…. A request with a missing or wrong token, or from a foreign
// Origin or Host, is answered 403 and never dispatched; its body is never read. The server
// is event-driven (loopback_http/loopback_server.hpp): no peer, slow or streaming, holds a thread.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "shell/encoded_page_files.hpp"
#include "loopback_http/loopback_server.hpp"
#include "shell/shell_host.hpp"

namespace halvex::shell {

// The notional window "main" of a browser: it keeps the state that the window operations set.
class BrowserWindow : public Window {
public:
    explicit BrowserWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    bool show() override { visible_ = true; return true; }
    bool hide() override { visible_ = false; return true; }
    bool minimize() override { minimized_ = true; return true; }
    bool unminimize() override { minimized_ = false; return true; }
    bool maximize() override { maximized_ = true; return true; }
    bool unmaximize() override { maximized_ = false; return true; }
    bool set_focus() override { return true; }
    bool center() override { return true; }
    bool set_size(double, double) override { return true; }
    bool close() override;
    bool is_visible() const override { return visible_; }
    bool is_maximized() const override { return maximized_; }

    void attach(HostedApp* app) { app_ = app; }

private:
    std::string label_;
    std::atomic<bool> visible_{false}, minimized_{false}, maximized_{false};
    HostedApp* app_ = nullptr;
};

// The error of a call refused because too many calls wait for their replies.
inline constexpr const char* TOO_MANY_WAITING_CALLS_TEXT = "Too many commands are waiting for their replies";

struct BrowserHostOptions {
    int port = 0;               // 0: a random free port
    std::string token;          // empty: a fresh random token
    loopback_http::ServerLimits limits;  // the page needs one event stream; a few tabs fit
    // Calls waiting for their replies at most; past it a call is answered 503 at once, unless
    // the handlers admit its command always. Well below limits.max_connections, so that a
    // flood of calls that wait (on the lighting hardware) always leaves room for new ones.
    std::size_t max_waiting_calls = 256;
};

class BrowserApp : public HostedApp {
public:
    BrowserApp(app_config::AppContext context, ShellHandlers handlers, BrowserHostOptions options = {});
    ~BrowserApp() override;

    Window* get_window(const std::string& label) override;
    void emit(const std::string& event, const std::string& payload_json) override;
    Window* build_window(const app_config::MainWindowConfig& config, std::string& error) override;

    int port() const { return port_.load(); }
    const std::string& token() const { return token_; }
    std::string dashboard_url() const override;
    // Stops the HTTP server and ends every event stream (also done by the destructor).
    void stop();

    // The served page document: index.html with the bridge script at the start of its head.
    static std::string inject_bridge(const std::string& html);

private:
    bool allowed_origin(std::string_view host, std::string_view origin) const;
    loopback_http::Route route(const loopback_http::RequestHead& request);
    loopback_http::Route page_file(const loopback_http::RequestHead& request);
    void invoke(std::string body, loopback_http::Responder reply);

    std::atomic<int> port_{0};
    // Shared with the replies, which may come after the host has gone.
    std::shared_ptr<std::atomic<std::size_t>> waiting_calls_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t max_waiting_calls_ = 0;
    std::string token_;
    EncodedPageFiles page_files_;
    std::mutex windows_mutex_;
    std::list<std::unique_ptr<BrowserWindow>> windows_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<loopback_http::Server> server_;  // last: its thread ends before the rest goes
};

}  // namespace halvex::shell
