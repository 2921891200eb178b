/*
 * Looks up, decompresses and assigns content types to the page files compiled into the program.
 * Lookup hashes a path with the same seeded byte hash as the table generator to pick one slot,
 * then compares the stored path, so one probe decides. Request paths are mapped to asset paths and
 * content types by plain text rules.
 */
#include "app_config/page_assets.hpp"

#include <brotli/decode.h>

namespace halvex::app_config {

namespace {

// Must match route_hash in tools/embed_assets.cpp.
uint32_t route_hash(std::string_view s, uint32_t seed) {
    // The seed is xored into the starting value, then each byte is xored in and the result
    // multiplied; all arithmetic wraps modulo 2^32.
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

const PageAsset* PageAssets::find(std::string_view path) const {
    // An empty slot table means no files, and it also avoids a modulo by zero.
    if (slots.empty()) return nullptr;
    // Each stored path owns its slot, so a slot holding -1 means absent. The final path comparison
    // rejects other paths that land on an occupied slot.
    int16_t index = slots[route_hash(path, seed) % slots.size()];
    if (index < 0 || static_cast<std::size_t>(index) >= files.size()) return nullptr;
    const PageAsset& asset = files[static_cast<std::size_t>(index)];
    return asset.path == path ? &asset : nullptr;
}

std::optional<std::string> decompress_asset(const PageAsset& asset) {
    // The output is sized from the recorded size. Output that would need more space fails the
    // decode, and a shorter result fails the size check.
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
    return out;
}

std::string_view asset_path_for(std::string_view request_path) {
    // The path is cut at the first '?' or '#'; e.g. "/?v=2" becomes "/" and then "/index.html".
    auto cut = request_path.find_first_of("?#");
    if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
    if (request_path.empty() || request_path == "/") return "/index.html";
    return request_path;
}

std::string_view mime_type_for(std::string_view path) {
    // The type is chosen by suffix alone; any unknown extension falls back to the generic binary
    // type.
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".json")) return "application/json";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (path.ends_with(".woff2")) return "font/woff2";
    if (path.ends_with(".ico")) return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace halvex::app_config
