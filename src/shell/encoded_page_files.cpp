/*
 * Prepares page files in the encoding the client accepts and keeps each form. preferred_encoding
 * reads Accept-Encoding with accepts() and picks one encoding. EncodedPageFiles::get then serves
 * the stored Brotli bytes directly, or takes the plain bytes, rewrites the document once with the
 * transform, and compresses with brotli_compress or gzip_compress. Every result is cached per path
 * and encoding under one mutex. A missing file or failed compression returns nullptr and is not
 * cached, so a later request tries again.
 */
#include "shell/encoded_page_files.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

namespace halvex::shell {

namespace {

// Only the first item whose name matches (trimmed, any case) decides; an item "*" is not taken for
// any coding. Example: "gzip;q=0.5, br;q=0" refuses br but accepts gzip.
bool accepts(std::string_view field, std::string_view coding) {
    while (!field.empty()) {
        auto comma = field.find(',');
        std::string_view item = field.substr(0, comma);
        // With no comma left, the whole rest is consumed and the loop ends after this item.
        field.remove_prefix(comma == std::string_view::npos ? field.size() : comma + 1);
        auto semi = item.find(';');
        if (!platform::ascii_iequals(platform::trim_ascii(item.substr(0, semi)), coding)) continue;
        // "q=0" refuses the coding.
        if (semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            if (auto q = params.find("q="); q != std::string_view::npos) {
                std::string_view value = platform::trim_ascii(params.substr(q + 2));
                // Example: "q=0.8;x=1" leaves "0.8".
                value = value.substr(0, value.find_first_of(" \t;"));
                // q=0, q=0.000 or a value that does not parse all refuse the coding.
                if (platform::parse_decimal<double>(value).value_or(0.0) <= 0.0) return false;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

// The order is fixed and q only refuses: "gzip;q=1, br;q=0.1" still gives Brotli.
ContentEncoding preferred_encoding(std::string_view accept_encoding) {
    if (accepts(accept_encoding, "br")) return ContentEncoding::Brotli;
    if (accepts(accept_encoding, "gzip")) return ContentEncoding::Gzip;
    return ContentEncoding::Identity;
}

std::string_view encoding_name(ContentEncoding encoding) {
    switch (encoding) {
        case ContentEncoding::Brotli: return "br";
        case ContentEncoding::Gzip: return "gzip";
        default: return "";
    }
}

std::optional<std::string> brotli_compress(std::string_view bytes) {
    // The buffer is sized to the encoder's worst-case bound, then cut to the size actually
    // written.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::string> gzip_compress(std::string_view bytes) {
    // Zero-initialised, so zlib uses its default allocators.
    z_stream z{};
    // 15 window bits + 16: a gzip wrapper.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    // deflateBound covers the whole input, so one deflate call with Z_FINISH can end the stream.
    // The result code is still checked.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    // deflateEnd runs before the check, so the stream is freed on failure too.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Holding the mutex for the whole call makes each form once even under concurrent requests.
// Example: the first br request for /index.html caches the rewritten plain document under
// Identity, then its Brotli form under Brotli.
std::shared_ptr<const std::string> EncodedPageFiles::get(std::string_view path, ContentEncoding encoding) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(std::string(path), encoding);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    const app_config::PageAsset* asset = assets_.find(path);
    if (!asset) return nullptr;
    // The document is rewritten only when a transform was given. The stored Brotli bytes of
    // /index.html are then never served, because they lack the rewrite.
    const bool document = path == "/index.html" && transform_;
    std::shared_ptr<const std::string> result;
    if (encoding == ContentEncoding::Brotli && !document) {
        result = std::make_shared<const std::string>(reinterpret_cast<const char*>(asset->compressed),
                                                     asset->compressed_size);
    } else {
        std::shared_ptr<const std::string> plain = plain_.get(path);
        // A missing plain file returns before anything is cached.
        if (!plain) return nullptr;
        if (document) {
            auto& plain_key = cache_[std::make_pair(std::string(path), ContentEncoding::Identity)];
            if (!plain_key) plain_key = std::make_shared<const std::string>(transform_(*plain));
            plain = plain_key;
        }
        std::optional<std::string> encoded;
        if (encoding == ContentEncoding::Identity) result = plain;
        else if (encoding == ContentEncoding::Brotli) encoded = brotli_compress(*plain);
        else encoded = gzip_compress(*plain);
        if (encoded) result = std::make_shared<const std::string>(std::move(*encoded));
        // A failed compression gives nullptr and is not cached.
        if (!result) return nullptr;
    }
    cache_[key] = result;
    return result;
}

}  // namespace halvex::shell
