// Deflate64: Deflate with a 64 KiB window, length code 285 carrying 16 extra bits (lengths
// 3 to 65,538) and distance codes 30 and 31 (up to 65,536 back). No common library on this
// platform reads it, so it is decoded here. Canonical Huffman codes are decoded through a
// 9-bit lookup table with a bit-by-bit path for longer codes.
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "zip_archive/decoder.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

// Deflate64 codes are at most 15 bits long. Codes up to 9 bits are resolved in one table lookup.
// The window is 64 KiB, a power of two, so positions wrap by masking.
constexpr int kMaxBits = 15;
constexpr int kFastBits = 9;
constexpr std::size_t kWindow = 1u << 16;

// Indexed by length code minus 257. The last slot is code 285: base 3 plus 16 extra bits gives
// lengths 3 to 65,538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Codes 30 and 31 add bases 32,769 and 49,153 with 14 extra bits, so 49,153 + 16,383 reaches
// 65,536.
constexpr std::array<std::uint16_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,   49,   65,   97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic header sends the code lengths of the code-length alphabet.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// count holds the number of codes of each length. symbol lists the used symbols sorted by code
// length, then by symbol value, which is the canonical order.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::vector<std::uint16_t> symbol;
    // (symbol << 4) | length for every 9-bit pattern whose code is that short; 0 otherwise.
    std::array<std::uint16_t, 1u << kFastBits> fast{};

    void build(const std::uint8_t* lengths, std::size_t n) {
        count.fill(0);
        fast.fill(0);
        symbol.assign(n, 0);
        // Symbols with length 0 get no code, so their count is cleared after tallying.
        for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        // Kraft check. At each length the number of free codes doubles, minus those taken. For
        // example, three 1-bit codes give 2 - 3 = -1 and are refused. Incomplete codes pass.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) throw ZipError("damaged Deflate64 data: over-subscribed Huffman code");
        }
        // offs[len] becomes the first slot in symbol for codes of that length.
        std::array<std::uint16_t, kMaxBits + 2> offs{};
        for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
        for (std::size_t s = 0; s < n; ++s)
            if (lengths[s]) symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
        // Canonical codes, reversed into the order the bits arrive in.
        std::uint32_t code = 0;
        std::size_t index = 0;
        // Within one length, codes are consecutive. Moving to the next length shifts the next code
        // left by one. index walks symbol in step with code.
        for (int len = 1; len <= kMaxBits; ++len) {
            for (int k = 0; k < count[len]; ++k, ++code, ++index) {
                // Long codes still advance code and index but get no table entry. decode finds
                // them through its bit-by-bit path.
                if (len > kFastBits) continue;
                std::uint32_t rev = 0;
                // Huffman codes are sent most significant bit first, while bits are taken from the
                // buffer least significant first, hence the reversal.
                for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
                // Every 9-bit pattern whose low len bits equal the reversed code gets the entry.
                // For example, a 3-bit code fills 512 / 8 = 64 slots.
                for (std::uint32_t fill = rev; fill < (1u << kFastBits); fill += (1u << len))
                    fast[fill] = static_cast<std::uint16_t>((symbol[index] << 4) | len);
            }
            code <<= 1;
        }
    }
};

// The decoder state survives between read calls. A pending match copy, a stored block's remaining
// bytes or the current block type resumes where the last call stopped.
class Deflate64Decoder final : public Decoder {
public:
    explicit Deflate64Decoder(FileRegion region) : region_(std::move(region)), window_(kWindow) {}

    // Any pending match copy is finished first. After that, one step of the block state machine
    // runs per pass, until cap bytes are out or the final block has ended.
    std::size_t read(unsigned char* out, std::size_t cap) override {
        std::size_t produced = 0;
        while (produced < cap) {
            // The copy goes byte by byte because a distance shorter than the length must repeat
            // bytes written in this same copy. Each byte also goes to the window for later
            // matches.
            if (copy_len_ > 0) {
                std::size_t n = std::min<std::size_t>(copy_len_, cap - produced);
                std::size_t from = (pos_ - copy_dist_) & (kWindow - 1);
                for (std::size_t i = 0; i < n; ++i) {
                    unsigned char c = window_[from];
                    window_[pos_] = c;
                    out[produced++] = c;
                    pos_ = (pos_ + 1) & (kWindow - 1);
                    from = (from + 1) & (kWindow - 1);
                }
                copy_len_ -= static_cast<std::uint32_t>(n);
                total_ += n;
                continue;
            }
            switch (state_) {
                case State::Header:
                    // The header that just ended a block marked as last leaves nothing more to
                    // decode.
                    if (last_block_) {
                        state_ = State::Done;
                        break;
                    }
                    read_block_header();
                    break;
                case State::Stored:
                    // Stored bytes pass through the bit buffer, which is already byte-aligned at
                    // this point.
                    while (stored_left_ > 0 && produced < cap) {
                        emit(out[produced++] = static_cast<unsigned char>(bits(8)));
                        --stored_left_;
                    }
                    if (stored_left_ == 0) state_ = State::Header;
                    break;
                case State::Codes: {
                    int sym = decode(lit_);
                    if (sym < 256) {
                        emit(out[produced++] = static_cast<unsigned char>(sym));
                    } else if (sym == 256) {
                        state_ = State::Header;
                    } else {
                        sym -= 257;
                        if (sym >= 29) throw ZipError("damaged Deflate64 data: invalid length code");
                        // A match only sets copy_len_ and copy_dist_. The bytes are produced at
                        // the top of the loop, so a copy longer than cap spans several read calls.
                        copy_len_ = kLengthBase[sym] + bits(kLengthExtra[sym]);
                        int d = decode(dist_);
                        if (d >= 32) throw ZipError("damaged Deflate64 data: invalid distance code");
                        copy_dist_ = kDistBase[d] + bits(kDistExtra[d]);
                        // total_ counts every byte produced, so a distance reaching before the
                        // start of the content is refused.
                        if (copy_dist_ > total_) throw ZipError("damaged Deflate64 data: distance too far back");
                    }
                    break;
                }
                case State::Done:
                    // Once done, each later call returns 0.
                    return produced;
            }
        }
        return produced;
    }

private:
    enum class State { Header, Stored, Codes, Done };

    // Every literal and stored byte enters the ring window, so later matches can refer back to it.
    void emit(unsigned char c) {
        window_[pos_] = c;
        pos_ = (pos_ + 1) & (kWindow - 1);
        ++total_;
    }

    // Tops the bit buffer up to at least n bits; false when the stored data ran out first.
    bool fill(int n) {
        // Bytes enter above the bits already held. n is at most 16 here, so the 64-bit buffer
        // never overflows.
        while (bit_count_ < n) {
            if (in_.empty()) {
                in_ = region_.next();
                if (in_.empty()) return false;
            }
            bit_buf_ |= static_cast<std::uint64_t>(in_[0]) << bit_count_;
            in_ = in_.subspan(1);
            bit_count_ += 8;
        }
        return true;
    }
    // Returns the next n bits, least significant first, and consumes them. It raises on
    // truncation, unlike fill.
    std::uint32_t bits(int n) {
        if (n == 0) return 0;
        if (!fill(n)) throw ZipError("Deflate64 data is truncated");
        auto v = static_cast<std::uint32_t>(bit_buf_ & ((1ull << n) - 1));
        bit_buf_ >>= n;
        bit_count_ -= n;
        return v;
    }

    int decode(const Huffman& h) {
        // Near the end of the data fewer than 9 bits may remain. The slow path then decodes a
        // short final code without needing bits past it.
        if (fill(kFastBits)) {
            std::uint16_t e = h.fast[bit_buf_ & ((1u << kFastBits) - 1)];
            if (e != 0) {
                int len = e & 15;
                bit_buf_ >>= len;
                bit_count_ -= len;
                return e >> 4;
            }
        }
        // Canonical decode, one bit at a time. code is the bits read so far, first is the first
        // code of the current length, and index is where that length's symbols start.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(bits(1));
            int count = h.count[len];
            // If code lies within the count codes of this length, its symbol is at index plus its
            // offset from first.
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw ZipError("damaged Deflate64 data: invalid Huffman code");
    }

    void read_block_header() {
        last_block_ = bits(1) != 0;
        switch (bits(2)) {
            case 0: {
                // A stored block starts at the next byte boundary, so the buffer drops only the
                // bits left over in the partly used byte. Whole bytes already buffered are still
                // used.
                int drop = bit_count_ % 8;
                bit_buf_ >>= drop;
                bit_count_ -= drop;
                std::uint32_t len = bits(16), nlen = bits(16);
                // The second 16-bit field must be the one's complement of the first.
                if ((len ^ 0xFFFFu) != nlen) throw ZipError("damaged Deflate64 data: stored block length");
                stored_left_ = len;
                state_ = State::Stored;
                return;
            }
            // Fixed codes: literal/length lengths of 8, 9, 7 and 8 bits over the standard ranges,
            // and 32 distance codes of 5 bits each.
            case 1: {
                std::array<std::uint8_t, 288 + 32> lengths{};
                for (int s = 0; s < 144; ++s) lengths[s] = 8;
                for (int s = 144; s < 256; ++s) lengths[s] = 9;
                for (int s = 256; s < 280; ++s) lengths[s] = 7;
                for (int s = 280; s < 288; ++s) lengths[s] = 8;
                for (int s = 288; s < 320; ++s) lengths[s] = 5;
                lit_.build(lengths.data(), 288);
                dist_.build(lengths.data() + 288, 32);
                state_ = State::Codes;
                return;
            }
            case 2:
                read_dynamic_tables();
                state_ = State::Codes;
                return;
            default:
                throw ZipError("damaged Deflate64 data: invalid block type");
        }
    }

    void read_dynamic_tables() {
        // The header counts are offset: 257 to 288 literal/length codes, 1 to 32 distance codes
        // and 4 to 19 code-length codes.
        int nlen = static_cast<int>(bits(5)) + 257, ndist = static_cast<int>(bits(5)) + 1,
            ncode = static_cast<int>(bits(4)) + 4;
        if (nlen > 286) throw ZipError("damaged Deflate64 data: too many length codes");
        std::array<std::uint8_t, 19> cl{};
        // Code lengths arrive in the permuted order. Entries not sent stay 0.
        for (int i = 0; i < ncode; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
        Huffman clh;
        clh.build(cl.data(), cl.size());
        std::array<std::uint8_t, 286 + 32> lengths{};
        int index = 0;
        while (index < nlen + ndist) {
            // Symbols 0 to 15 are lengths. 16 repeats the previous length 3 to 6 times, 17 writes
            // 3 to 10 zeros and 18 writes 11 to 138 zeros. Repeats may run across the
            // literal/distance boundary because both share one array.
            int sym = decode(clh);
            if (sym < 16) {
                lengths[index++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            if (sym == 16) {
                if (index == 0) throw ZipError("damaged Deflate64 data: repeat with no previous length");
                value = lengths[index - 1];
                repeat = 3 + static_cast<int>(bits(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(bits(3));
            } else {
                repeat = 11 + static_cast<int>(bits(7));
            }
            if (index + repeat > nlen + ndist) throw ZipError("damaged Deflate64 data: too many lengths");
            while (repeat--) lengths[index++] = value;
        }
        // Without a code for symbol 256 the block could never end.
        if (lengths[256] == 0) throw ZipError("damaged Deflate64 data: no end-of-block code");
        lit_.build(lengths.data(), static_cast<std::size_t>(nlen));
        dist_.build(lengths.data() + nlen, static_cast<std::size_t>(ndist));
    }

    FileRegion region_;
    // The unread rest of the chunk last taken from the region. It points into the region's buffer.
    std::span<const unsigned char> in_;
    std::uint64_t bit_buf_ = 0;
    int bit_count_ = 0;
    std::vector<unsigned char> window_;
    std::size_t pos_ = 0;
    // Bytes produced so far. It bounds how far back a match may reach.
    std::uint64_t total_ = 0;
    State state_ = State::Header;
    bool last_block_ = false;
    std::uint32_t stored_left_ = 0;
    std::uint32_t copy_len_ = 0;
    std::uint32_t copy_dist_ = 0;
    Huffman lit_, dist_;
};

}  // namespace

// The region is moved into the decoder, which reads its stored bytes from there.
std::unique_ptr<Decoder> make_deflate64_decoder(FileRegion region) {
    return std::make_unique<Deflate64Decoder>(std::move(region));
}

}  // namespace halvex::zip_archive
