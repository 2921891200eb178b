#pragma once
// The decoder of one compression method: pulls the entry's stored bytes from its region of
// the archive and gives back the uncompressed content in pieces, never the whole of it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zip_archive/file_region.hpp"
#include "zip_archive/zip_entry.hpp"

namespace halvex::zip_archive {

class Decoder {
public:
    virtual ~Decoder() = default;
    // Writes up to cap bytes of content to out and answers how many; 0 once the content
    // has ended. Raises ZipError for damaged or truncated data.
    virtual std::size_t read(unsigned char* out, std::size_t cap) = 0;
};

// One per method; the entry's method must be supported (method_supported).
std::unique_ptr<Decoder> make_decoder(const ZipEntry& entry, FileRegion region);

std::unique_ptr<Decoder> make_stored_decoder(FileRegion region);
std::unique_ptr<Decoder> make_inflate_decoder(FileRegion region);
std::unique_ptr<Decoder> make_deflate64_decoder(FileRegion region);
std::unique_ptr<Decoder> make_bzip2_decoder(FileRegion region);
std::unique_ptr<Decoder> make_lzma_decoder(FileRegion region, std::uint64_t uncompressed_size);
std::unique_ptr<Decoder> make_xz_decoder(FileRegion region);
std::unique_ptr<Decoder> make_zstd_decoder(FileRegion region);
std::unique_ptr<Decoder> make_ppmd_decoder(FileRegion region, const ZipEntry& entry);

}  // namespace halvex::zip_archive
