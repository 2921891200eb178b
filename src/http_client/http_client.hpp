#pragma once
// The program's one HTTP client, on libcurl. Two kinds of transfer:
//  - HTTPS to a server elsewhere: HTTPS only, also after redirects; TLS 1.2 or newer; the
//    peer's certificate and host name verified (against the system's trust store, or a given
//    CA file);
//  - plain HTTP to a peer on this machine's loopback: no redirect, no proxy.
// Every transfer has a connect time-out, a stall time-out (no byte for that long), an optional
// deadline for the whole exchange, a cap on the answer's head and one on its body, and may be
// stopped from another thread. The status is libcurl's; only the body of a successful (2xx)
// answer is handed over, in the parts as they arrive. Addresses never pass through a shell.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::http_client {

enum class Scheme { https, loopback_http };

// How a transfer is made; the same for each address a caller fetches.
struct TransferOptions {
    Scheme scheme = Scheme::https;
    std::string user_agent = "Halvex/" HALVEX_VERSION;  // the build's project version
    std::string accept;  // empty: no Accept header
    // Trusted certificates in place of the system's (tests pass their own authority).
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    // The transfer ends when no byte arrived for this long.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
    // When given, the whole exchange (connect, request, head and body) ends by then.
    std::optional<std::chrono::milliseconds> deadline;
    std::uint64_t max_bytes = 1ull << 30;
    // The error for a body above max_bytes; empty: "the answer is larger than <max_bytes> bytes".
    std::string too_large_text;
    // When given: once it is set (from any thread) the transfer ends as stopped, at libcurl's
    // next look at its progress (at once while bytes arrive, about once a second while the peer
    // is silent) whatever its time-outs; set before the transfer begins, nothing is sent. It
    // must outlive the transfer.
    const std::atomic<bool>* stop = nullptr;
};

// Where the body of a successful answer goes.
struct BodySink {
    // Called once, before the first part (or at the end of an empty body), with the size the
    // answer declares, when it declares one.
    std::function<void(std::optional<std::uint64_t>)> on_total;
    // Called for each part, in order; false stops the transfer (the caller keeps its reason).
    std::function<bool(std::string_view)> on_part;
};

struct TransferResult {
    // status: the answer's status lies outside 200 to 299 (its body is not read).
    // timed_out: the deadline passed before the transfer ended.
    // stopped: the caller's stop flag ended it (TransferOptions::stop).
    enum class Outcome { ok, status, failed, timed_out, stopped } outcome = Outcome::failed;
    long status = 0;
    std::string error;  // failed, timed_out and stopped
};

// One GET. Never throws for the transfer's own failures; every one is in the result.
TransferResult http_get(const std::string& url, const TransferOptions& options, const BodySink& sink);

// "404 Not Found": the status number and its standard reason phrase (the number alone when
// the status has none).
std::string status_text(long status);

// The host part of an address; empty when it does not parse.
std::string url_host(const std::string& url);
// True when the address parses, its scheme is https and it names a host.
bool is_https_url(const std::string& url);

}  // namespace halvex::http_client
