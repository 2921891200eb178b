// Deflate entries through zlib's raw inflate.
#include <zlib.h>

#include <string>

#include "zip_archive/decoder.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

// Holds one zlib stream for the decoder's lifetime. Window bits of -15 select raw Deflate data
// with no zlib header or trailer.
class InflateDecoder final : public Decoder {
public:
    explicit InflateDecoder(FileRegion region) : region_(std::move(region)) {
        if (inflateInit2(&z_, -15) != Z_OK) throw ZipError("cannot start the Deflate decoder");
    }
    ~InflateDecoder() override { inflateEnd(&z_); }

    // The loop repeats until at least one byte comes out or the stream ends, so 0 only signals the
    // end. Z_BUF_ERROR means no progress was possible without more input, so more is fetched.
    std::size_t read(unsigned char* out, std::size_t cap) override {
        if (done_ || cap == 0) return 0;
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(cap);
        while (z_.avail_out == cap) {
            if (z_.avail_in == 0) {
                auto chunk = region_.next();
                if (chunk.empty()) throw ZipError("Deflate data is truncated");
                z_.next_in = const_cast<Bytef*>(chunk.data());
                z_.avail_in = static_cast<uInt>(chunk.size());
            }
            int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                done_ = true;
                break;
            }
            if (r != Z_OK && r != Z_BUF_ERROR)
                throw ZipError(std::string("damaged Deflate data: ") + (z_.msg ? z_.msg : "decoder error"));
        }
        return cap - z_.avail_out;
    }

private:
    FileRegion region_;
    z_stream z_{};
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_inflate_decoder(FileRegion region) {
    return std::make_unique<InflateDecoder>(std::move(region));
}

}  // namespace halvex::zip_archive
