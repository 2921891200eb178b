// bzip2 entries through libbz2.
#include <bzlib.h>

#include <string>

#include "zip_archive/decoder.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

// Keeps one libbz2 stream open for the decoder's lifetime, feeding it chunks of the entry's stored
// bytes. The init arguments select no diagnostic output and the normal, faster memory mode.
class Bzip2Decoder final : public Decoder {
public:
    explicit Bzip2Decoder(FileRegion region) : region_(std::move(region)) {
        if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw ZipError("cannot start the bzip2 decoder");
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }

    // The loop runs until at least one byte comes out or the stream ends, so a return of 0 always
    // means the end. Running out of stored bytes before bzip2's end marker counts as truncation.
    std::size_t read(unsigned char* out, std::size_t cap) override {
        if (done_ || cap == 0) return 0;
        s_.next_out = reinterpret_cast<char*>(out);
        s_.avail_out = static_cast<unsigned>(cap);
        while (s_.avail_out == cap) {
            if (s_.avail_in == 0) {
                auto chunk = region_.next();
                if (chunk.empty()) throw ZipError("bzip2 data is truncated");
                s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(chunk.data()));
                s_.avail_in = static_cast<unsigned>(chunk.size());
            }
            int r = BZ2_bzDecompress(&s_);
            if (r == BZ_STREAM_END) {
                done_ = true;
                break;
            }
            if (r != BZ_OK) throw ZipError("damaged bzip2 data (error " + std::to_string(r) + ")");
        }
        return cap - s_.avail_out;
    }

private:
    FileRegion region_;
    bz_stream s_{};
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_bzip2_decoder(FileRegion region) {
    return std::make_unique<Bzip2Decoder>(std::move(region));
}

}  // namespace halvex::zip_archive
