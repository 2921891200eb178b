/*
 * Decodes one entry's content from the region of the archive that holds its stored bytes, keeping
 * a running byte count and CRC-32. read asks the decoder for at most one byte past the declared
 * size and refuses any excess at once. At the decoder's end it checks that count and checksum both
 * match.
 */
#include "zip_archive/entry_reader.hpp"

#include <zlib.h>

#include <cstdio>
#include <string>

#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

std::string hex32(std::uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

}  // namespace

EntryReader::EntryReader(ZipArchive& archive, std::size_t index) : entry_(archive.entry(index)) {
    FileRegion region(archive.fd(), archive.data_offset(index), entry_.compressed_size);
    decoder_ = make_decoder(entry_, std::move(region));
    // crc32 with a null buffer returns the initial checksum value.
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

std::size_t EntryReader::read(unsigned char* out, std::size_t cap) {
    if (finished_ || cap == 0) return 0;
    // One byte more than declared is asked for, so that content longer than declared shows.
    std::uint64_t room = entry_.uncompressed_size - produced_ + 1;
    if (cap > room) cap = static_cast<std::size_t>(room);
    std::size_t n = decoder_->read(out, cap);
    // Size and checksum are checked only here, at the decoder's end. A caller that stops early
    // gets neither check.
    if (n == 0) {
        if (produced_ != entry_.uncompressed_size)
            throw ZipError("entry " + entry_.name + " ended after " + std::to_string(produced_) + " of its " +
                           std::to_string(entry_.uncompressed_size) + " declared bytes");
        if (crc_ != entry_.crc32)
            throw ZipError("CRC-32 mismatch in entry " + entry_.name + " (stored " + hex32(entry_.crc32) +
                           ", content " + hex32(crc_) + ")");
        finished_ = true;
        return 0;
    }
    produced_ += n;
    if (produced_ > entry_.uncompressed_size)
        throw ZipError("entry " + entry_.name + " holds more than its declared " +
                       std::to_string(entry_.uncompressed_size) + " bytes; refused");
    crc_ = static_cast<std::uint32_t>(crc32(crc_, out, static_cast<uInt>(n)));
    return n;
}

}  // namespace halvex::zip_archive
