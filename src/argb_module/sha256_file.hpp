#pragma once
// The SHA-256 digest of a whole file, read 64 KiB at a time.
#include <filesystem>
#include <string>
#include <variant>

namespace halvex::argb_module {

struct DigestResult {
    bool ok = false;
    std::string text;  // 64 upper-case hexadecimal characters, or the error text
};

// Errors: "Cannot open archive for hash: {error}", "Read error: {error}".
DigestResult sha256_file_hex(const std::filesystem::path& path);

}  // namespace halvex::argb_module
