// Zstandard entries through libzstd; the window is held to the library's default limit.
#include <zstd.h>

#include <string>

#include "zip_archive/decoder.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

// Decodes a Zstandard stream pulled from region_ chunk by chunk. in_ keeps the unread rest of the
// current chunk between calls.
class ZstdDecoder final : public Decoder {
public:
    explicit ZstdDecoder(FileRegion region) : region_(std::move(region)), d_(ZSTD_createDStream()) {
        if (!d_) throw ZipError("cannot start the Zstandard decoder");
        ZSTD_initDStream(d_);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(d_); }

    std::size_t read(unsigned char* out, std::size_t cap) override {
        if (done_ || cap == 0) return 0;
        ZSTD_outBuffer o{out, cap, 0};
        // Loops until at least one byte is produced, because a decode step may consume input
        // without producing output.
        while (o.pos == 0) {
            if (in_.pos == in_.size) {
                auto chunk = region_.next();
                // The end of the region is accepted only if the last step finished a frame;
                // otherwise the data is truncated.
                if (chunk.empty()) {
                    if (frame_complete_) {
                        done_ = true;
                        break;
                    }
                    throw ZipError("Zstandard data is truncated");
                }
                in_ = {chunk.data(), chunk.size(), 0};
            }
            std::size_t r = ZSTD_decompressStream(d_, &o, &in_);
            if (ZSTD_isError(r)) throw ZipError(std::string("damaged Zstandard data: ") + ZSTD_getErrorName(r));
            // A return of 0 means a frame was fully decoded and flushed.
            frame_complete_ = (r == 0);
            // Ends the stream once a frame is complete and no input is left, either in in_ or in
            // region_. Because output space was left over, the decoder holds no unflushed bytes.
            if (frame_complete_ && in_.pos == in_.size && region_.remaining() == 0 && o.pos < o.size) {
                done_ = true;
                break;
            }
        }
        return o.pos;
    }

private:
    FileRegion region_;
    ZSTD_DStream* d_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frame_complete_ = false;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_zstd_decoder(FileRegion region) {
    return std::make_unique<ZstdDecoder>(std::move(region));
}

}  // namespace halvex::zip_archive
