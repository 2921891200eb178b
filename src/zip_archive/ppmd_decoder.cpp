// PPMd (variant I, revision 1) entries through libarchive's ZIP reader. libarchive reads
// whole archives, so it is handed a one-entry stream: a clean local header made from the
// central directory's record, followed by the entry's stored bytes.
#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>
#include <string>

#include "zip_archive/decoder.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

// Writes v as two little-endian bytes, low byte first, which is how ZIP header fields are laid
// out.
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

class PpmdDecoder final : public Decoder {
public:
    PpmdDecoder(FileRegion region, const ZipEntry& entry) : region_(std::move(region)) {
        // The local header built below has only 32-bit size fields. The value 0xFFFFFFFF is
        // refused along with larger ones, because in that field it marks a ZIP64 size.
        if (entry.compressed_size >= 0xFFFFFFFFull || entry.uncompressed_size >= 0xFFFFFFFFull)
            throw ZipError("PPMd entries of 4 GB or more are not supported");
        // Local header: signature, version 6.3, no flags, method 98, no time, CRC, sizes, name "x".
        header_.fill(0);
        put32(&header_[0], 0x04034b50);
        put16(&header_[4], 63);
        put16(&header_[8], 98);
        put32(&header_[14], entry.crc32);
        put32(&header_[18], static_cast<std::uint32_t>(entry.compressed_size));
        put32(&header_[22], static_cast<std::uint32_t>(entry.uncompressed_size));
        // A name length of 1 covers the single byte at offset 30, so the header fills exactly the
        // 31 bytes of header_. The extra-field length at offset 28 stays zero.
        put16(&header_[26], 1);
        header_[30] = 'x';

        a_.reset(archive_read_new());
        if (!a_) throw ZipError("cannot start the PPMd decoder");
        // The streamable ZIP format walks local headers in file order, so the built header is
        // enough for it to find the entry.
        archive_read_support_format_zip_streamable(a_.get());
        // supply receives this pointer as its client data, so the object must stay at one address
        // while a_ lives. make_ppmd_decoder keeps it on the heap for that reason.
        if (archive_read_open(a_.get(), this, nullptr, &PpmdDecoder::supply, nullptr) != ARCHIVE_OK) fail();
        archive_entry* ae = nullptr;
        // Reading the single header leaves libarchive at the entry's data, so read can call
        // archive_read_data straight away.
        if (archive_read_next_header(a_.get(), &ae) != ARCHIVE_OK) fail();
    }

    std::size_t read(unsigned char* out, std::size_t cap) override {
        if (cap == 0) return 0;
        la_ssize_t n = archive_read_data(a_.get(), out, cap);
        if (n < 0) fail();
        return static_cast<std::size_t>(n);
    }

private:
    // A failure inside region_.next() is recorded by supply and reported here in place of
    // libarchive's more general message.
    [[noreturn]] void fail() {
        if (!region_error_.empty()) throw ZipError(region_error_);
        const char* msg = archive_error_string(a_.get());
        throw ZipError(std::string("damaged PPMd data: ") + (msg ? msg : "decoder error"));
    }

    // The first call returns the built header, and each later call returns the next chunk of
    // region_. A ZipError cannot pass through libarchive's C callback, so it is caught, saved, and
    // turned into -1.
    static la_ssize_t supply(archive*, void* self_ptr, const void** buffer) {
        auto* self = static_cast<PpmdDecoder*>(self_ptr);
        if (!self->header_sent_) {
            self->header_sent_ = true;
            *buffer = self->header_.data();
            return static_cast<la_ssize_t>(self->header_.size());
        }
        try {
            auto chunk = self->region_.next();
            *buffer = chunk.data();
            return static_cast<la_ssize_t>(chunk.size());
        } catch (const ZipError& e) {
            self->region_error_ = e.what();
            return -1;
        }
    }

    FileRegion region_;
    std::array<unsigned char, 31> header_{};
    bool header_sent_ = false;
    std::string region_error_;
    // a_ is declared last, so it is destroyed first, while region_ and header_ that its callback
    // uses still exist.
    std::unique_ptr<archive, int (*)(archive*)> a_{nullptr, &archive_read_free};
};

}  // namespace

std::unique_ptr<Decoder> make_ppmd_decoder(FileRegion region, const ZipEntry& entry) {
    return std::make_unique<PpmdDecoder>(std::move(region), entry);
}

}  // namespace halvex::zip_archive
