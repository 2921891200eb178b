#include "shell/browser_host.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <stdexcept>

#include "shell/async_runtime.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/random_token.hpp"

namespace halvex::shell {

namespace {

constexpr std::size_t MAX_QUEUED_EVENTS = 1024;
constexpr std::size_t MAX_DRAINED_BYTES = 16 * 1024 * 1024;
constexpr auto KEEP_ALIVE = std::chrono::seconds(15);

void answer_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
}

void forbid(httplib::Response& res) { answer_json(res, 403, R"({"err":"Forbidden"})"); }

// One SSE message; a line end inside the JSON text starts another data line.
std::string sse_message(const std::string& json) {
    std::string out = "data: ";
    out.reserve(json.size() + 10);
    for (char c : json) {
        if (c == '\r') continue;
        if (c == '\n') out += "\ndata: ";
        else out.push_back(c);
    }
    out += "\n\n";
    return out;
}

}  // namespace

bool BrowserWindow::close() {
    if (!app_) return false;
    if (app_->window_event(*this, WindowEventKind::CloseRequested)) return true;
    visible_ = false;
    app_->window_event(*this, WindowEventKind::Destroyed);
    return true;
}

BrowserApp::BrowserApp(app_config::AppContext context, ShellHandlers handlers, BrowserHostOptions options)
    : HostedApp(std::move(context), std::move(handlers)),
      server_(std::make_unique<httplib::Server>()),
      token_(options.token.empty() ? random_token() : options.token) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_keep_alive_max_count(1000);
    // Bodies are read and capped by the invoke route itself.
    server_->set_payload_max_length(std::numeric_limits<std::size_t>::max());
    install_routes();
    if (options.port > 0) {
        if (!server_->bind_to_port("127.0.0.1", options.port))
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
        port_ = options.port;
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    server_thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the server runs would be lost; wait until it accepts.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

BrowserApp::~BrowserApp() {
    runtime().stop();
    stop();
}

void BrowserApp::stop() {
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(subscribers_mutex_);
        for (auto& s : subscribers_) {
            std::lock_guard sl(s->mutex);
            s->closed = true;
            s->ready.notify_all();
        }
    }
    server_->stop();
    if (server_thread_.joinable()) server_thread_.join();
}

std::string BrowserApp::dashboard_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_;
}

Window* BrowserApp::get_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

Window* BrowserApp::build_window(const app_config::MainWindowConfig& config, std::string& error) {
    if (get_window(config.label)) {
        error = "a window labelled \"" + config.label + "\" already exists";
        return nullptr;
    }
    auto window = std::make_unique<BrowserWindow>(config.label);
    window->attach(this);
    if (config.visible) window->show();
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(window));
    return windows_.back().get();
}

void BrowserApp::emit(const std::string& event, const std::string& payload_json) {
    std::string message = sse_message("{\"event\":" + nlohmann::json(event).dump() + ",\"payload\":" +
                                      (payload_json.empty() ? std::string("null") : payload_json) + "}");
    std::lock_guard lock(subscribers_mutex_);
    for (auto& s : subscribers_) {
        std::lock_guard sl(s->mutex);
        if (s->queue.size() >= MAX_QUEUED_EVENTS) s->queue.pop_front();
        s->queue.push_back(message);
        s->ready.notify_one();
    }
}

bool BrowserApp::allowed_origin(const std::string& host, const std::string& origin) const {
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (origin.empty()) return true;
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

std::string BrowserApp::inject_bridge(const std::string& html) {
    const std::string tag = "<script>" + browser_bridge_script() + "</script>";
    std::string lower(html.size(), '\0');
    std::transform(html.begin(), html.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* open : {"<head", "<html"}) {
        std::size_t at = 0;
        while ((at = lower.find(open, at)) != std::string::npos) {
            char next = at + 5 < lower.size() ? lower[at + 5] : '\0';
            if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
                std::size_t close = lower.find('>', at);
                if (close == std::string::npos) break;
                return html.substr(0, close + 1) + tag + html.substr(close + 1);
            }
            at += 5;
        }
    }
    return tag + html;
}

void BrowserApp::install_routes() {
    auto& svr = *server_;

    // Every request must name our own host (and origin, when it gives one).
    // (The invoke route checks it itself once it has read the body, so that a refused caller
    // gets its 403 rather than a reset connection.)
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "POST" && req.path == "/__shell/invoke") return httplib::Server::HandlerResponse::Unhandled;
        if (!allowed_origin(req.get_header_value("Host"), req.get_header_value("Origin"))) {
            forbid(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    svr.Post("/__shell/invoke", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content_reader) {
        const bool allowed = allowed_origin(req.get_header_value("Host"), req.get_header_value("Origin")) &&
                             tokens_equal(req.get_header_value("X-Halvex-Token"), token_);
        // An oversized body is read to its end (up to a hard limit) and dropped, so that the
        // page gets the answer instead of a reset connection.
        std::string body;
        bool oversized = false;
        std::size_t received = 0;
        content_reader([&](const char* data, std::size_t length) {
            received += length;
            if (received > MAX_BRIDGE_MESSAGE_BYTES) {
                oversized = true;
                body.clear();
                return received <= MAX_DRAINED_BYTES;
            }
            body.append(data, length);
            return true;
        });
        if (!allowed) {
            forbid(res);
            if (oversized) res.set_header("Connection", "close");
            return;
        }
        if (oversized) {
            answer_json(res, 413, nlohmann::json{{"err", oversized_bridge_message_error()}}.dump());
            res.set_header("Connection", "close");
            return;
        }
        auto parsed = parse_bridge_message(body);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            answer_json(res, 400, nlohmann::json{{"err", *error}}.dump());
            return;
        }
        auto call = std::make_shared<BridgeCall>(std::move(std::get<BridgeCall>(parsed)));
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto future = promise->get_future();
        run_on_main([this, call, promise] {
            dispatch(call->cmd, call->args, get_window("main"),
                     [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
        });
        answer_json(res, 200, bridge_reply_json(future.get()));
    });

    svr.Get("/__shell/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (!tokens_equal(req.get_param_value("token"), token_)) {
            forbid(res);
            return;
        }
        auto subscriber = std::make_shared<Subscriber>();
        {
            std::lock_guard lock(subscribers_mutex_);
            if (stopping_) return forbid(res);
            subscribers_.push_back(subscriber);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subscriber, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    static const std::string hello = "retry: 1000\n: connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::deque<std::string> batch;
                {
                    std::unique_lock lock(subscriber->mutex);
                    subscriber->ready.wait_for(lock, KEEP_ALIVE,
                                               [&] { return subscriber->closed || !subscriber->queue.empty(); });
                    if (subscriber->closed) return false;
                    batch.swap(subscriber->queue);
                }
                if (batch.empty()) {
                    static const std::string ping = ": keep-alive\n\n";
                    return sink.write(ping.data(), ping.size());
                }
                for (const auto& message : batch)
                    if (!sink.write(message.data(), message.size())) return false;
                return true;
            },
            [this, subscriber](bool) {
                std::lock_guard lock(subscribers_mutex_);
                subscribers_.remove(subscriber);
            });
    });

    svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::string_view path = app_config::asset_path_for(req.path);
        auto bytes = assets().get(path);
        if (!bytes) {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        if (path == "/index.html") res.set_content(inject_bridge(*bytes), std::string(app_config::mime_type_for(path)));
        else res.set_content(bytes->data(), bytes->size(), std::string(app_config::mime_type_for(path)).c_str());
    });
}

}  // namespace halvex::shell
