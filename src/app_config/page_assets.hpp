#pragma once
// The page files compiled into the program: each path with its Brotli-compressed bytes,
// a perfect-hash index over the paths, and the SHA-256 digests of the two scripts in
// content-security-policy source form ("'sha256-…'"). The table itself is generated at
// build time (cmake/page_assets.cmake).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvex::app_config {

struct PageAsset {
    std::string_view path;               // "/index.html", …
    const unsigned char* compressed;     // Brotli (RFC 7932)
    std::size_t compressed_size;
    std::size_t size;                    // size once decompressed
};

struct PageAssets {
    std::span<const PageAsset> files;
    std::span<const int16_t> slots;      // perfect-hash slots: index into files or -1
    uint32_t seed;
    // chart.umd.min.js, then app.js. The inline-script digest map is empty.
    std::array<std::string_view, 2> script_digests;

    // nullptr when no file has that path.
    const PageAsset* find(std::string_view path) const;
};

extern const PageAssets PAGE_ASSETS;
// The program's icon (PNG), the source of the default window icon.
extern const std::span<const unsigned char> DEFAULT_ICON_PNG;

// The served bytes of a file; nullopt when the stored bytes do not decompress to the
// recorded size.
std::optional<std::string> decompress_asset(const PageAsset& asset);

// The page path that an address path names: "/" is "/index.html"; query and fragment dropped.
std::string_view asset_path_for(std::string_view request_path);

// Content type by file extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace halvex::app_config
