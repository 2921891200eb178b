#pragma once
// One entry of a ZIP archive as its central directory records it.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex::zip_archive {

// Compression methods this reader decodes.
enum class ZipMethod : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    Bzip2 = 12,
    Lzma = 14,
    Zstd = 93,
    Xz = 95,
    Ppmd = 98,
};

struct ZipEntry {
    std::string name;            // UTF-8 (code page 437 names converted)
    std::uint16_t flags = 0;     // general-purpose bits
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::optional<std::uint32_t> unix_mode;  // st_mode bits of entries made on Unix

    bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    bool is_symlink() const { return unix_mode && (*unix_mode & 0170000u) == 0120000u; }
    bool is_encrypted() const { return (flags & 0x0001u) != 0 || (flags & 0x0040u) != 0; }
};

bool method_supported(std::uint16_t method);

}  // namespace halvex::zip_archive
