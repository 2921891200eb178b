/*
 * Makes ZIP fixtures and the pieces they are built from. The compressors wrap zlib's raw Deflate,
 * Zstandard and liblzma's XZ in one-shot calls. sample_content makes mixed text and random bytes
 * that depend only on a seed. RawEntry holds one entry's name, method code, stored bytes, CRC and
 * declared size, and tests may change any of them before build_zip writes local headers, data,
 * central directory and end record. central_offset_fields and set32_at let a test rewrite offsets
 * after building. run_tool calls outside archivers in a folder through the shell.
 */
#pragma once
// Archives made at test time: through 7-Zip and Info-ZIP for what they write, and through a
// small writer of our own (with the libraries' own encoders) for what they cannot: Zstandard
// entries, hostile names, damaged sizes and checksums, saturated ZIP64 fields.
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::test {

inline std::uint32_t crc_of(const std::string& s) {
    // crc32 seeded with 0 gives the CRC-32 that ZIP records store; an empty string gives 0.
    return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline std::string deflate_raw(const std::string& s, int level = 6) {
    z_stream z{};
    // windowBits -15 selects raw Deflate, with no zlib header or Adler-32 trailer, which is the
    // form ZIP method 8 stores.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that a single call with Z_FINISH has room to finish the
    // stream.
    std::string out(deflateBound(&z, s.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer is trimmed to what deflate actually wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string zstd_compress(const std::string& s, int level = 3) {
    std::string out(ZSTD_compressBound(s.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), s.data(), s.size(), level);
    // Errors are thrown rather than returned, so callers never see a partial buffer.
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

inline std::string xz_compress(const std::string& s) {
    std::string out(lzma_stream_buffer_bound(s.size()), '\0');
    std::size_t pos = 0;
    // Preset 6 with a CRC-64 check. pos comes back as the number of bytes written, which the
    // buffer is trimmed to next.
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(s.data()),
                                s.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(pos);
    return out;
}

// Text and noise mixed, so every method has something to model.
inline std::string sample_content(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    const std::string words[] = {"openrgb ", "lighting ", "module ", "zone ", "\n", "0123456789 ", "LED "};
    while (s.size() < size) {
        // About one turn in four appends up to 64 random bytes, and the rest append a word. The
        // last step can overshoot size, and the resize below trims it. mt19937 with the same seed
        // always gives the same content.
        if (rng() % 4 == 0) {
            for (int i = 0; i < 64 && s.size() < size; ++i) s.push_back(static_cast<char>(rng()));
        } else {
            s += words[rng() % 7];
        }
    }
    s.resize(size);
    return s;
}

// Fields are written exactly as set, and nothing checks that crc or size agree with stored. That
// lets tests damage an entry on purpose.
struct RawEntry {
    std::string name;             // bytes as stored
    // The factories use the ZIP method codes 0 stored, 8 Deflate, 93 Zstandard and 95 XZ.
    std::uint16_t method = 0;
    std::string stored;           // the compressed bytes
    std::uint32_t crc = 0;
    std::uint64_t size = 0;       // declared uncompressed size
    std::uint16_t flags = 0;
    // When set, the entry is marked as made on Unix and the mode fills the top 16 bits of the
    // external attributes.
    std::optional<std::uint32_t> unix_mode;

    // Every value is passed explicitly, so stored bytes, CRC and declared size can disagree.
    static RawEntry make(std::string name, std::uint16_t method, std::string stored, std::uint32_t crc,
                         std::uint64_t size) {
        RawEntry e;
        e.name = std::move(name);
        e.method = method;
        e.stored = std::move(stored);
        e.crc = crc;
        e.size = size;
        return e;
    }
    static RawEntry stored_file(std::string name, const std::string& content) {
        return make(std::move(name), 0, content, crc_of(content), content.size());
    }
    static RawEntry deflated(std::string name, const std::string& content) {
        return make(std::move(name), 8, deflate_raw(content), crc_of(content), content.size());
    }
    static RawEntry zstd(std::string name, const std::string& content) {
        return make(std::move(name), 93, zstd_compress(content), crc_of(content), content.size());
    }
    static RawEntry xz(std::string name, const std::string& content) {
        return make(std::move(name), 95, xz_compress(content), crc_of(content), content.size());
    }
};

namespace zip_detail {
// Little-endian; only the low 16 bits of v are kept.
inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}
}  // namespace zip_detail

// A whole archive; sizes of 4 GiB and more go into ZIP64 fields.
inline std::string build_zip(const std::vector<RawEntry>& entries) {
    using namespace zip_detail;
    std::string out, dir;
    for (const auto& e : entries) {
        // Only the declared uncompressed size picks ZIP64. 0xFFFFFFFF itself counts as big because
        // that value in a 32-bit field means "see ZIP64".
        const bool big = e.size >= 0xFFFFFFFFull;
        std::string extra;
        if (big) {
            // A ZIP64 extra field of 20 bytes: id 1, data length 16, then the uncompressed and the
            // compressed size, 8 bytes each.
            put16(extra, 1);
            put16(extra, 16);
            put64(extra, e.size);
            put64(extra, e.stored.size());
        }
        // The offset is taken before the local header is written. The central record stores it in
        // 32 bits, with no ZIP64 offset.
        std::uint64_t offset = out.size();
        put32(out, 0x04034b50);
        // Version needed is 45 for ZIP64 and 20 otherwise.
        put16(out, big ? 45 : 20);
        put16(out, e.flags);
        put16(out, e.method);
        // Modification time and date are left at zero.
        put32(out, 0);
        put32(out, e.crc);
        put32(out, big ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.stored.size()));
        put32(out, big ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(extra.size()));
        out += e.name + extra + e.stored;

        put32(dir, 0x02014b50);
        // Version made by is 63; a high byte of 3 marks Unix when unix_mode is set, so readers
        // look at the mode.
        put16(dir, e.unix_mode ? (3u << 8) | 63 : 63);
        put16(dir, big ? 45 : 20);
        put16(dir, e.flags);
        put16(dir, e.method);
        put32(dir, 0);
        put32(dir, e.crc);
        put32(dir, big ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.stored.size()));
        put32(dir, big ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, static_cast<std::uint32_t>(extra.size()));
        // Comment length, start disk and internal attributes are all zero.
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        // The external attributes carry the Unix mode in their high 16 bits.
        put32(dir, e.unix_mode ? (*e.unix_mode << 16) : 0);
        put32(dir, static_cast<std::uint32_t>(offset));
        dir += e.name + extra;
    }
    std::uint64_t dir_offset = out.size();
    out += dir;
    // A plain end-of-central-directory record with no ZIP64 end record: disk numbers zero, the
    // entry count twice, the directory's size and offset, and no comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, static_cast<std::uint32_t>(dir_offset));
    put16(out, 0);
    return out;
}

// The local-header offsets that the central directory of archive records, in its order, as
// positions of the 4-byte fields (so a test can point an entry elsewhere: at another entry's
// header or into its data, as overlapping-entry bombs do).
inline std::vector<std::size_t> central_offset_fields(const std::string& archive) {
    // Finds each central header signature PK\1\2. Its local-header offset lies 42 bytes in, after
    // 4 signature, six 2-byte fields, 3 × 4 CRC and sizes, five 2-byte fields and 4 external
    // attribute bytes.
    std::vector<std::size_t> fields;
    for (std::size_t at = archive.find(std::string("PK\x01\x02", 4)); at != std::string::npos;
         at = archive.find(std::string("PK\x01\x02", 4), at + 4))
        fields.push_back(at + 42);
    return fields;
}

inline void set32_at(std::string& s, std::size_t at, std::uint32_t v) {
    // Writes v little-endian over the four bytes starting at at.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // Creates any missing parent folders and replaces any earlier file.
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs a fixture-making tool (7zz, zip) in folder with an argument list; true on exit 0.
inline bool run_tool(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    // Each argument is single-quoted for /bin/sh and all output is discarded. std::system gives 0
    // only when the command exited with 0.
    std::string line = "cd '" + folder.string() + "' &&";
    for (const auto& a : args) line += " '" + a + "'";
    line += " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

}  // namespace halvex::test
