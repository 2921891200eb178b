/*
 * Chooses a decoder from the entry's method field and hands it the region of the entry's stored
 * bytes. LZMA also receives the declared uncompressed size, and PPMd receives the whole entry.
 */
#include "zip_archive/decoder.hpp"

#include <string>
#include <utility>

#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {

std::unique_ptr<Decoder> make_decoder(const ZipEntry& entry, FileRegion region) {
    switch (static_cast<ZipMethod>(entry.method)) {
        case ZipMethod::Stored: return make_stored_decoder(std::move(region));
        case ZipMethod::Deflate: return make_inflate_decoder(std::move(region));
        case ZipMethod::Deflate64: return make_deflate64_decoder(std::move(region));
        case ZipMethod::Bzip2: return make_bzip2_decoder(std::move(region));
        case ZipMethod::Lzma: return make_lzma_decoder(std::move(region), entry.uncompressed_size);
        case ZipMethod::Zstd: return make_zstd_decoder(std::move(region));
        case ZipMethod::Xz: return make_xz_decoder(std::move(region));
        case ZipMethod::Ppmd: return make_ppmd_decoder(std::move(region), entry);
    }
    // A method value that matches none of the enumerators takes no case and reaches this error.
    throw ZipError("compression method " + std::to_string(entry.method) + " is not supported");
}

}  // namespace halvex::zip_archive
