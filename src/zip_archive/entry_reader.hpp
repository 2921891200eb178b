#pragma once
// The uncompressed content of one entry, read in pieces. The reader refuses content that
// grows past the size the entry declares (with the archive's refusal of declared sizes
// beyond the allowed expansion, this stops a decompression bomb at its first excess byte)
// and checks the CRC-32 once the content has ended.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zip_archive/decoder.hpp"
#include "zip_archive/zip_archive.hpp"

namespace halvex::zip_archive {

class EntryReader {
public:
    // Raises ZipError as ZipArchive::entry does.
    EntryReader(ZipArchive& archive, std::size_t index);

    // Up to cap bytes of content; 0 once it has ended and its checksum matched. Raises
    // ZipError for damaged data, a checksum mismatch or a size beyond the limits.
    std::size_t read(unsigned char* out, std::size_t cap);

    const ZipEntry& entry() const { return entry_; }

private:
    ZipEntry entry_;
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool finished_ = false;
};

}  // namespace halvex::zip_archive
