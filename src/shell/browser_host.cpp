#include "shell/browser_host.hpp"

#include <iostream>
#include <stdexcept>

#include "platform/ascii_case.hpp"
#include "shell/async_runtime.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/random_token.hpp"

namespace halvex::shell {

namespace {

// A longer bridge message from a caller with the token is read to its end (up to this) and
// dropped, so that a client that sends everything before it reads still gets the 413.
constexpr std::size_t MAX_DRAINED_BYTES = 16 * 1024 * 1024;

// Every JSON answer, errors included, carries no-store, so the browser keeps no copy of a reply or
// refusal.
loopback_http::Answer json_answer(int status, std::string body) {
    loopback_http::Answer answer = loopback_http::Answer::text(status, "application/json", std::move(body));
    answer.fields.emplace_back("Cache-Control", "no-store");
    return answer;
}

// One body for every refusal, so the caller cannot tell a bad token from a foreign Host or Origin.
loopback_http::Answer forbidden() { return json_answer(403, R"({"err":"Forbidden"})"); }

// One SSE message; a line end inside the JSON text starts another data line.
std::string sse_message(const std::string& json) {
    // Example: "a\r\nb" becomes "data: a\ndata: b\n\n". The '\r' is dropped so CRLF gives one line
    // end, and the final blank line ends the event.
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

// Without an attached host, returns false. If the handler keeps the window (CloseRequested
// answered true), it stays visible but the call still returns true. Otherwise it is hidden and
// reported Destroyed.
bool BrowserWindow::close() {
    if (!app_) return false;
    if (app_->window_event(*this, WindowEventKind::CloseRequested)) return true;
    visible_ = false;
    app_->window_event(*this, WindowEventKind::Destroyed);
    return true;
}

// An empty options.token gets a fresh random one. The page files rewrite only the document,
// through inject_bridge.
BrowserApp::BrowserApp(app_config::AppContext context, ShellHandlers handlers, BrowserHostOptions options)
    : HostedApp(std::move(context), std::move(handlers)),
      port_(options.port),
      max_waiting_calls_(options.max_waiting_calls),
      token_(options.token.empty() ? random_token() : options.token),
      page_files_(*this->context().assets, assets(), [](const std::string& html) { return inject_bridge(html); }) {
    // Checked before the server is made, so an impossible port never reaches it.
    if (options.port < 0 || options.port > 65535) throw std::runtime_error("cannot listen on 127.0.0.1: no port");
    try {
        loopback_http::ServerIdentity identity;
        identity.thread_name = "http-host";
        identity.log_error = [](std::string_view error) { std::cerr << "[Halvex] Browser host: " << error << "\n"; };
        server_ = std::make_unique<loopback_http::Server>(
            "127.0.0.1", options.port, options.limits,
            [this](const loopback_http::RequestHead& request) { return route(request); }, std::move(identity));
    } catch (const std::exception&) {
        // The message names the port only when one was asked for. Port 0 means any free port.
        if (options.port > 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Read back from the server, so port 0 becomes the port actually bound. dashboard_url and
    // allowed_origin use this value.
    port_ = server_->port();
}

// The runtime is stopped before the server. stop() does nothing if it has already run.
BrowserApp::~BrowserApp() {
    runtime().stop();
    stop();
}

void BrowserApp::stop() {
    // exchange lets exactly one caller, on any thread, stop the server.
    if (stopping_.exchange(true)) return;
    server_->stop();
}

std::string BrowserApp::dashboard_url() const {
    // The token is in the fragment, which browsers do not send in requests. The bridge script
    // reads it from the page address.
    return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_;
}

Window* BrowserApp::get_window(const std::string& label) {
    // Guarded because windows are looked up from posted work as well as from the host's own calls.
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

Window* BrowserApp::build_window(const app_config::MainWindowConfig& config, std::string& error) {
    // A label already in use gives the error text and nullptr. Nothing is added.
    if (get_window(config.label)) {
        error = "a window labelled \"" + config.label + "\" already exists";
        return nullptr;
    }
    auto window = std::make_unique<BrowserWindow>(config.label);
    // Attached so that close() can report window events to this host.
    window->attach(this);
    if (config.visible) window->show();
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(window));
    return windows_.back().get();
}

// Example: emit("x", "") broadcasts data: {"event":"x","payload":null} and a blank line. The name
// is JSON-escaped, while payload_json goes in as it is.
void BrowserApp::emit(const std::string& event, const std::string& payload_json) {
    // No page listens: the message is not even made.
    if (stopping_ || !server_->has_event_streams()) return;
    server_->broadcast(sse_message("{\"event\":" + nlohmann::json(event).dump() + ",\"payload\":" +
                                   (payload_json.empty() ? std::string("null") : payload_json) + "}"));
}

bool BrowserApp::allowed_origin(std::string_view host, std::string_view origin) const {
    const std::string port = std::to_string(port_.load());
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (origin.empty()) return true;
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}
// Searches a lower-cased copy but cuts the original, so "<HEAD>" matches too. An open "<head" tag
// wins over "<html". Example: "<html><Head lang=x>…" gets the script right after "<Head lang=x>".
// With neither tag, the script goes first.
std::string BrowserApp::inject_bridge(const std::string& html) {
    const std::string tag = "<script>" + browser_bridge_script() + "</script>";
    const std::string lower = platform::ascii_lower(html);
    for (const char* open : {"<head", "<html"}) {
        std::size_t at = 0;
        while ((at = lower.find(open, at)) != std::string::npos) {
            // 5 is the length of both "<head" and "<html". The next character must end the name,
            // so "<header" does not match.
            char next = at + 5 < lower.size() ? lower[at + 5] : '\0';
            if (next == '>' || platform::is_ascii_space(next)) {
                std::size_t close = lower.find('>', at);
                // A tag with no closing '>' ends the search for this tag name. The other name,
                // then the fallback, are tried.
                if (close == std::string::npos) break;
                return html.substr(0, close + 1) + tag + html.substr(close + 1);
            }
            at += 5;
        }
    }
    return tag + html;
}

// Runs on the server's thread for every request head; nothing here blocks.
loopback_http::Route BrowserApp::route(const loopback_http::RequestHead& request) {
    // Computed once. The invoke check below uses it before the token, and every other path refuses
    // on it.
    const bool own = allowed_origin(request.field("Host"), request.field("Origin"));
    if (request.method == "POST" && request.path == "/__shell/invoke") {
        // Refused here, before TakeBody, so the body of a refused call is never read.
        if (!own || !tokens_equal(std::string(request.field("X-Halvex-Token")), token_)) return forbidden();
        // Sent by the server when the body passes MAX_BRIDGE_MESSAGE_BYTES; bodies up to
        // MAX_DRAINED_BYTES are read and dropped first.
        loopback_http::Answer too_large = json_answer(413, nlohmann::json{{"err", oversized_bridge_message_error()}}.dump());
        return loopback_http::TakeBody{MAX_BRIDGE_MESSAGE_BYTES, MAX_DRAINED_BYTES, std::move(too_large),
                              [this](std::string body, loopback_http::Responder reply) { invoke(std::move(body), reply); }};
    }
    if (!own) return forbidden();
    if (request.method == "GET" && request.path == "/__shell/events") {
        // The token comes in the query because EventSource requests cannot set headers. While
        // stopping, no new stream opens.
        if (stopping_ || !tokens_equal(request.query_param("token"), token_)) return forbidden();
        // retry asks the client to reconnect after 1000 ms. The comment line is sent at once so
        // the stream opens without waiting for an event.
        return loopback_http::OpenStream{"text/event-stream", "retry: 1000\n: connected\n\n"};
    }
    if (request.method == "GET" || request.method == "HEAD") return page_file(request);
    // Any other method, for example PUT or OPTIONS, gets a 404 with an empty body.
    return loopback_http::Answer{404, "", nullptr, {}, false};
}

loopback_http::Route BrowserApp::page_file(const loopback_http::RequestHead& request) {
    std::string_view path = app_config::asset_path_for(request.path);
    // br is preferred, then gzip, then plain bytes.
    ContentEncoding encoding = preferred_encoding(request.field("Accept-Encoding"));
    auto bytes = page_files_.get(path, encoding);
    // An unknown path, or a form that could not be made, is a plain-text 404.
    if (!bytes) return loopback_http::Answer::text(404, "text/plain", "Not Found");
    loopback_http::Answer answer;
    answer.content_type = std::string(app_config::mime_type_for(path));
    answer.body = std::move(bytes);
    // no-cache lets the browser keep the file but makes it ask again before reuse.
    answer.fields.emplace_back("Cache-Control", "no-cache");
    if (encoding != ContentEncoding::Identity) answer.fields.emplace_back("Content-Encoding", encoding_name(encoding));
    return answer;
}

// A parse error answers 400 at once and is never dispatched.
void BrowserApp::invoke(std::string body, loopback_http::Responder reply) {
    auto parsed = parse_bridge_message(body);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        reply(json_answer(400, nlohmann::json{{"err", *error}}.dump()));
        return;
    }
    auto call = std::make_shared<BridgeCall>(std::move(std::get<BridgeCall>(parsed)));
    // always_admitted may be unset, so it is tested before it is called.
    const bool always = handlers().always_admitted && handlers().always_admitted(call->cmd);
    // Example with max_waiting_calls 256: while 256 calls wait, the next is answered 503 unless
    // its command is always admitted. Admitted-always calls still add to the count.
    if (!always && waiting_calls_->load() >= max_waiting_calls_) {
        reply(json_answer(503, nlohmann::json{{"err", TOO_MANY_WAITING_CALLS_TEXT}}.dump()));
        return;
    }
    ++*waiting_calls_;
    // The counter is captured as its own shared pointer, so the decrement works even if the reply
    // comes after the host is gone. The call carries the window labelled "main", or nullptr if
    // there is none.
    run_on_main([this, call, reply, waiting = waiting_calls_] {
        dispatch(call->cmd, call->args, get_window("main"), [reply, waiting](shell::CommandReply answer) {
            // Decremented before the reply is sent, so the next call is admitted as soon as this
            // one answers.
            --*waiting;
            reply(json_answer(200, bridge_reply_json(answer)));
        });
    });
}

}  // namespace halvex::shell
