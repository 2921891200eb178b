#pragma once
// A minimal HTTP/1.1 GET over a loopback TCP socket with one deadline for the whole
// exchange (connect, send, headers and body) and a cap on the body size. Used for peers
// on this machine that may be slow, broken or hostile: whatever they do, the call returns
// within the limit and never holds more than the cap in memory.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvex::platform {

struct HttpGetRequest {
    std::string host = "127.0.0.1";  // numeric IPv4 address
    std::uint16_t port = 0;
    std::string path = "/";
    std::chrono::milliseconds limit{250};
    std::size_t max_body_bytes = 8u << 20;
};

struct HttpGetResponse {
    int status = 0;
    std::string body;
};

enum class HttpGetFailure {
    none,
    connect,
    timeout,
    io,
    malformed,
    too_large,
};

struct HttpGetOutcome {
    std::optional<HttpGetResponse> response;
    HttpGetFailure failure = HttpGetFailure::none;
};

// Never throws; every failure is reported in the outcome.
HttpGetOutcome http_get_with_deadline(const HttpGetRequest& request);

}  // namespace halvex::platform
