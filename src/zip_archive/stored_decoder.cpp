/*
 * Copies an entry's stored bytes unchanged. Each read is served from the chunk left over by the
 * previous read, and the next chunk is fetched from region_ only once that one is used up.
 */
#include <algorithm>
#include <cstring>
#include <span>

#include "zip_archive/decoder.hpp"

namespace halvex::zip_archive {
namespace {

class StoredDecoder final : public Decoder {
public:
    explicit StoredDecoder(FileRegion region) : region_(std::move(region)) {}

    std::size_t read(unsigned char* out, std::size_t cap) override {
        // With cap 0, a newly fetched chunk stays in pending_ for the next call instead of being
        // dropped.
        if (pending_.empty()) pending_ = region_.next();
        std::size_t n = std::min(cap, pending_.size());
        if (n > 0) std::memcpy(out, pending_.data(), n);
        pending_ = pending_.subspan(n);
        return n;
    }

private:
    FileRegion region_;
    std::span<const unsigned char> pending_;
};

}  // namespace

std::unique_ptr<Decoder> make_stored_decoder(FileRegion region) {
    return std::make_unique<StoredDecoder>(std::move(region));
}

}  // namespace halvex::zip_archive
