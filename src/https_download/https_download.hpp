#pragma once
// HTTPS transfers through libcurl: HTTPS only (redirects included), TLS 1.2 or newer, the
// peer's certificate and host name verified, a connect time-out and a stall time-out so a
// dead server cannot hold the caller. Addresses never pass through a shell.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halvex::https_download {

struct HttpsOptions {
    std::string user_agent = "Halvex/0.5.9";
    std::chrono::seconds connect_timeout{15};
    // The transfer ends when no byte arrived for this long.
    std::chrono::seconds stall_timeout{30};
    // Trusted certificates in place of the system's (tests pass their own authority).
    std::optional<std::filesystem::path> ca_file;
    std::uint64_t max_bytes = 1ull << 30;
};

// Downloads url into dest (created or emptied first). Nothing on success, else the error.
std::optional<std::string> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const HttpsOptions& options = {});

struct FetchResult {
    bool ok = false;
    std::string body;   // when ok
    std::string error;  // when not
};

// A small body held in memory (at most max_bytes).
FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const HttpsOptions& options = {});

}  // namespace halvex::https_download
