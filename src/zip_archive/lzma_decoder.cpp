// LZMA (with the ZIP LZMA header) and xz entries through liblzma.
#include <lzma.h>

#include <algorithm>
#include <span>
#include <string>

#include "zip_archive/decoder.hpp"
#include "zip_archive/little_endian.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

// The memory ceiling given to the xz stream decoder.
constexpr std::uint64_t kMemLimit = 512ull << 20;
constexpr std::uint32_t kMaxDictionary = 1u << 30;

// Turns liblzma's result codes into text for the error messages.
std::string lzma_error(lzma_ret r) {
    switch (r) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "not in the expected format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "damaged data";
        case LZMA_BUF_ERROR: return "data is truncated";
        default: return "decoder error " + std::to_string(static_cast<int>(r));
    }
}

// Serves both LZMA and xz. The factories set up the liblzma stream and then hand the decoder back.
// kind_ names the format in messages.
class LzmaFamilyDecoder final : public Decoder {
public:
    LzmaFamilyDecoder(FileRegion region, const char* kind) : region_(std::move(region)), kind_(kind) {}
    ~LzmaFamilyDecoder() override { lzma_end(&s_); }

    lzma_stream& stream() { return s_; }
    // The first stored bytes (the ZIP LZMA header), taken before decoding starts.
    std::span<const unsigned char> take_prefix(std::size_t n) {
        auto chunk = region_.next();
        if (chunk.size() < n) throw ZipError(std::string(kind_) + " header is truncated");
        s_.next_in = chunk.data() + n;
        s_.avail_in = chunk.size() - n;
        return chunk.first(n);
    }
    void fail_if(lzma_ret r) {
        if (r != LZMA_OK) throw ZipError(std::string("cannot start the ") + kind_ + " decoder: " + lzma_error(r));
    }

    std::size_t read(unsigned char* out, std::size_t cap) override {
        if (done_ || cap == 0) return 0;
        s_.next_out = out;
        s_.avail_out = cap;
        // An empty chunk tells liblzma with LZMA_FINISH that input has ended. If it then produces
        // nothing without reaching the stream end, the data is truncated.
        while (s_.avail_out == cap) {
            lzma_action action = LZMA_RUN;
            if (s_.avail_in == 0) {
                auto chunk = region_.next();
                s_.next_in = chunk.data();
                s_.avail_in = chunk.size();
                if (chunk.empty()) action = LZMA_FINISH;
            }
            lzma_ret r = lzma_code(&s_, action);
            if (r == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            if (r != LZMA_OK) throw ZipError(std::string("damaged ") + kind_ + " data: " + lzma_error(r));
            if (action == LZMA_FINISH && s_.avail_out == cap) throw ZipError(std::string(kind_) + " data is truncated");
        }
        return cap - s_.avail_out;
    }

private:
    FileRegion region_;
    const char* kind_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_lzma_decoder(FileRegion region, std::uint64_t uncompressed_size) {
    auto d = std::make_unique<LzmaFamilyDecoder>(std::move(region), "LZMA");
    // Two bytes of encoder version, the properties' size (5), then the properties.
    auto header = d->take_prefix(9);
    // Bytes 2 and 3 of the header give the size of the properties, which must be 5.
    if (le16(header.data() + 2) != 5) throw ZipError("LZMA header is damaged");
    lzma_options_lzma* opts = nullptr;
    lzma_filter props{LZMA_FILTER_LZMA1, nullptr};
    // liblzma decodes the five property bytes into an options block that it allocates. That block
    // is released with free on every path below.
    if (lzma_properties_decode(&props, nullptr, header.data() + 4, 5) != LZMA_OK)
        throw ZipError("LZMA properties are damaged");
    opts = static_cast<lzma_options_lzma*>(props.options);
    // The dictionary never needs to be larger than the content it serves.
    std::uint64_t wanted = std::max<std::uint64_t>(uncompressed_size, LZMA_DICT_SIZE_MIN);
    if (opts->dict_size > wanted) opts->dict_size = static_cast<std::uint32_t>(wanted);
    if (opts->dict_size > kMaxDictionary) {
        free(opts);
        throw ZipError("LZMA dictionary is larger than allowed");
    }
    // The content ends at its known size or at an end marker, whichever the encoder wrote.
    opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opts->ext_size_low = static_cast<std::uint32_t>(uncompressed_size);
    opts->ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);
    // The LZMA1EXT filter decodes raw LZMA1 data with the size and end-marker settings from the
    // options.
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, opts}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret r = lzma_raw_decoder(&d->stream(), chain);
    free(opts);
    d->fail_if(r);
    return d;
}

std::unique_ptr<Decoder> make_xz_decoder(FileRegion region) {
    auto d = std::make_unique<LzmaFamilyDecoder>(std::move(region), "xz");
    // A 512 MiB memory limit and no flags. The data must be a complete xz stream.
    d->fail_if(lzma_stream_decoder(&d->stream(), kMemLimit, 0));
    return d;
}

}  // namespace halvex::zip_archive
