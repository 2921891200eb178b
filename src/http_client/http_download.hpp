#pragma once
// The two common uses of the HTTP client: an answer stored in a file, and a small answer held
// in memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "http_client/http_client.hpp"

namespace halvex::http_client {

// Downloads url into dest (created or emptied first), at most options.max_bytes. Nothing on
// success, else the error.
std::optional<std::string> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const TransferOptions& options = {});

struct FetchResult {
    bool ok = false;
    std::string body;   // when ok
    std::string error;  // when not
};

// A small body held in memory (at most max_bytes, whatever options.max_bytes says).
FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const TransferOptions& options = {});

}  // namespace halvex::http_client
