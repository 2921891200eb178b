#pragma once
// One HTTPS GET through libcurl: HTTPS only, also after redirects; the peer's certificate
// and host name verified (against the system's trust store, or a given CA file); the body
// handed over in the parts as they arrive, capped; the transfer abandoned when its cancel
// signal is raised or its deadline passes while it is still pending.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::updater {

// Raised by another thread, or due by a deadline; looked at only while a transfer is pending.
struct CancelSignal {
    std::atomic<bool> raised{false};
    std::optional<std::chrono::steady_clock::time_point> deadline;

    bool due() const { return raised.load() || (deadline && std::chrono::steady_clock::now() >= *deadline); }
};

struct FetchRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::string ca_file;  // empty: the system's trust store
    std::uint64_t max_body_bytes = 1u << 20;
    std::string too_large_text = "the answer is too large";
    const CancelSignal* cancel = nullptr;
    // Called once, before the first part, with the declared total size when the answer
    // declares one ("Content-Length" that reads as an unsigned whole number).
    std::function<void(std::optional<std::uint64_t>)> on_total;
    // Called for each part of a successful (2xx) answer's body, in order; false aborts.
    std::function<bool(std::string_view)> on_part;
};

struct FetchResult {
    enum class Outcome { ok, status, failed, cancelled } outcome = Outcome::failed;
    long status = 0;
    std::string reason;  // the status line's reason phrase
    std::string error;   // for failed
};

FetchResult https_fetch(const FetchRequest& request);

// "404 Not Found" (the reason phrase from the answer, or the usual one when it gave none).
std::string status_text(long status, const std::string& reason);

// The host part of an address; empty when it does not parse.
std::string url_host(const std::string& url);
// True when the address parses and its scheme is https.
bool is_https_url(const std::string& url);

}  // namespace halvex::updater
