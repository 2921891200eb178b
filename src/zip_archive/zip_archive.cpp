/*
 * Opens a ZIP archive by finding its end record in the file's last bytes, following a ZIP64
 * locator where one is present, then reading and parsing the whole central directory into entries.
 * open then refuses archives beyond the limits on entry count or total declared size, and archives
 * whose entries' spans overlap. The checks for a single entry (encryption, method, expansion
 * ratio, local header) wait until entry is called. entry stores each entry's data offset in
 * data_offsets_, so its local header is read only once.
 */
#include "zip_archive/zip_archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/utf8_lossy.hpp"
#include "zip_archive/cp437.hpp"
#include "zip_archive/file_region.hpp"
#include "zip_archive/little_endian.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
// The end record's comment length is a 16-bit field, so the record always lies within the last 22
// + 65535 bytes of the file.
constexpr std::size_t kMaxComment = 0xFFFF;

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end_of_directory = 0;  // where the directory must end (the first end record)
};

std::uint64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw ZipError(std::string("cannot read the file's size: ") + std::strerror(errno));
    // Pipes, directories and other non-regular files are refused here.
    if (!S_ISREG(st.st_mode)) throw ZipError("not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

Directory read_end_records(int fd, std::uint64_t size) {
    if (size < kEndSize) throw ZipError("file too short for a ZIP archive (" + std::to_string(size) + " bytes)");
    // A 100-byte file is read whole (tail_size 100); any file larger than 65557 bytes gives a tail
    // of exactly 65557.
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
    std::vector<unsigned char> tail(tail_size);
    std::uint64_t tail_start = size - tail_size;
    read_exact_at(fd, tail_start, tail.data(), tail_size);

    // The end record is the last signature whose comment reaches exactly to the end of the file.
    std::optional<std::size_t> found;
    // Scans backward from the last offset where a 22-byte record fits, tail_size - 22, down to 0.
    // With tail_size 22 the only candidate is i = 0.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        if (le32(&tail[i]) != kEndSig) continue;
        // The comment length at offset 20 must carry the record exactly to the end of the file.
        // Four signature bytes that happen to lie inside a comment will usually fail this test.
        if (i + kEndSize + le16(&tail[i + 20]) == tail_size) {
            found = i;
            break;
        }
    }
    if (!found) throw ZipError("end of central directory record not found (truncated or not a ZIP archive)");
    const unsigned char* e = &tail[*found];
    const std::uint64_t end_pos = tail_start + *found;
    // The disk numbers at offsets 4 and 6 must be zero, and the entry count on this disk must
    // equal the total count.
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10))
        throw ZipError("multi-volume archives are not supported");

    Directory d;
    d.entries = le16(e + 10);
    d.size = le32(e + 12);
    d.offset = le32(e + 16);
    d.end_of_directory = end_pos;

    // A saturated count, size or offset means the real value is in the ZIP64 record, so a locator
    // is then required.
    const bool wants_zip64 = d.entries == 0xFFFF || d.size == 0xFFFFFFFF || d.offset == 0xFFFFFFFF;
    // The ZIP64 locator occupies the 20 bytes just before the end record.
    if (end_pos >= 20) {
        unsigned char loc[20];
        read_exact_at(fd, end_pos - 20, loc, sizeof loc);
        if (le32(loc) == kEnd64LocatorSig) {
            std::uint64_t rec_pos = le64(loc + 8);
            // The checks are written as subtractions so they cannot overflow. The ZIP64 record
            // needs 56 bytes before the locator; for example, with end_pos 1000 the locator is at
            // 980, so rec_pos may be at most 924.
            if (rec_pos > end_pos - 20 || end_pos - 20 - rec_pos < 56) throw ZipError("damaged ZIP64 end record locator");
            unsigned char rec[56];
            read_exact_at(fd, rec_pos, rec, sizeof rec);
            if (le32(rec) != kEnd64Sig) throw ZipError("ZIP64 end of central directory record not found");
            // These are the ZIP64 disk number, the disk that holds the directory, and the entries
            // on this disk compared with the total.
            if (le32(rec + 16) != 0 || le32(rec + 20) != 0 || le64(rec + 24) != le64(rec + 32))
                throw ZipError("multi-volume archives are not supported");
            d.entries = le64(rec + 32);
            d.size = le64(rec + 40);
            d.offset = le64(rec + 48);
            // The directory comes before the ZIP64 record, so the record's position becomes the
            // limit the directory must end by.
            d.end_of_directory = rec_pos;
        } else if (wants_zip64) {
            throw ZipError("ZIP64 end record locator missing");
        }
    } else if (wants_zip64) {
        throw ZipError("ZIP64 end record locator missing");
    }
    // This is offset + size <= end_of_directory, written without an addition that could wrap.
    if (d.offset > d.end_of_directory || d.size > d.end_of_directory - d.offset)
        throw ZipError("central directory lies outside the file (truncated archive)");
    return d;
}

// The ZIP64 extended-information field fills in whichever of the three values were saturated.
void apply_zip64_extra(const unsigned char* extra, std::size_t size, ZipEntry& entry, bool need_usize,
                       bool need_csize, bool need_offset) {
    std::size_t pos = 0;
    // Each extra field is a 2-byte id, a 2-byte length and its data. A field that runs past the
    // end stops the scan.
    while (pos + 4 <= size) {
        std::uint16_t id = le16(extra + pos);
        std::uint16_t len = le16(extra + pos + 2);
        if (pos + 4 + len > size) break;
        if (id == 0x0001) {
            const unsigned char* f = extra + pos + 4;
            std::size_t avail = len;
            auto take = [&](std::uint64_t& out) {
                if (avail < 8) throw ZipError("damaged ZIP64 field of entry " + entry.name);
                out = le64(f);
                f += 8;
                avail -= 8;
            };
            // Only the saturated values are present, always in the order uncompressed size,
            // compressed size, offset. If only the compressed size is saturated, the first 8 bytes
            // hold it.
            if (need_usize) take(entry.uncompressed_size);
            if (need_csize) take(entry.compressed_size);
            if (need_offset) take(entry.local_header_offset);
            // Only the first 0x0001 field is used.
            return;
        }
        pos += 4 + len;
    }
    // This is reached when no ZIP64 field was found, and it is an error only if some value needed
    // one.
    if (need_usize || need_csize || need_offset) throw ZipError("ZIP64 field missing for entry " + entry.name);
}

std::vector<ZipEntry> read_central_directory(int fd, const Directory& d, const ZipLimits& limits) {
    if (d.entries > limits.max_entries)
        throw ZipError("the archive holds " + std::to_string(d.entries) + " entries, more than the limit of " +
                       std::to_string(limits.max_entries) + "; refused");
    if (d.size > limits.max_central_directory_bytes) throw ZipError("central directory too large");
    // Every central record is at least 46 bytes, so a count above size / 46 cannot fit. This check
    // also bounds the reserve below by the directory's size.
    if (d.entries > d.size / 46) throw ZipError("central directory holds fewer records than the end record counts");
    std::vector<unsigned char> dir(static_cast<std::size_t>(d.size));
    if (!dir.empty()) read_exact_at(fd, d.offset, dir.data(), dir.size());

    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(d.entries));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < d.entries; ++i) {
        // The fixed 46 bytes are bounds-checked before any field in them is read.
        if (pos + 46 > dir.size() || le32(&dir[pos]) != kCentralSig)
            throw ZipError("damaged central directory record " + std::to_string(i));
        const unsigned char* r = &dir[pos];
        std::uint16_t made_by = le16(r + 4);
        std::size_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
        // The name, extra field and comment must also fit inside the directory that was read.
        if (pos + 46 + name_len + extra_len + comment_len > dir.size())
            throw ZipError("damaged central directory record " + std::to_string(i));

        ZipEntry e;
        e.flags = le16(r + 8);
        e.method = le16(r + 10);
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        e.local_header_offset = le32(r + 42);
        std::string_view raw(reinterpret_cast<const char*>(r + 46), name_len);
        // Flag bit 0x0800 marks a UTF-8 name; any other name is converted from code page 437.
        e.name = (e.flags & 0x0800u) ? platform::utf8_lossy(raw) : cp437_to_utf8(raw);
        // When the upper byte of version-made-by is 3, the upper 16 bits of the external
        // attributes hold the Unix st_mode.
        if ((made_by >> 8) == 3) e.unix_mode = le32(r + 38) >> 16;
        apply_zip64_extra(r + 46 + name_len, extra_len, e, e.uncompressed_size == 0xFFFFFFFF,
                          e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF);
        entries.push_back(std::move(e));
        pos += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

void check_total_size(const std::vector<ZipEntry>& entries, const ZipLimits& limits) {
    std::uint64_t total = 0;
    for (const auto& e : entries) {
        // The entry is compared with the budget that remains, so total never overflows. For
        // example, with a 1 GiB limit and total at 1 GiB - 10, an entry of 11 bytes is refused.
        if (e.uncompressed_size > limits.max_total_bytes - total)
            throw ZipError("the archive's entries declare more than the limit of " +
                           std::to_string(limits.max_total_bytes) + " bytes in all; refused");
        total += e.uncompressed_size;
    }
}

// Each entry's span (its local header, name, extra field and stored data) must not overlap
// another's: entries that share stored bytes let a small archive unpack to many times its
// declared content. A local header that cannot be read counts as its fixed 30 bytes here;
// ZipArchive::entry reports it when that entry is had.
void check_entries_apart(int fd, const std::vector<ZipEntry>& entries, std::uint64_t directory_start) {
    struct Span {
        std::uint64_t start, end;
        std::size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        std::uint64_t end = e.local_header_offset + 30;
        // The name and extra lengths are added only when the full 30-byte header lies before the
        // directory and carries the local signature.
        if (e.local_header_offset <= directory_start && directory_start - e.local_header_offset >= 30) {
            unsigned char h[30];
            read_exact_at(fd, e.local_header_offset, h, sizeof h);
            if (le32(h) == kLocalSig) end += le16(h + 26) + le16(h + 28);
        }
        // Past the directory start the entry() check refuses it; saturate rather than wrap.
        end = e.compressed_size > UINT64_MAX - end ? UINT64_MAX : end + e.compressed_size;
        spans.push_back({e.local_header_offset, end, i});
    }
    // After sorting by start, any overlap shows up between neighbours: if a span reaches past a
    // later span's start, it also reaches past the next span's start. Equal starts always overlap,
    // because every span is at least 30 bytes long.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].start < spans[k - 1].end)
            throw ZipError("entries " + entries[spans[k - 1].index].name + " and " + entries[spans[k].index].name +
                           " share stored data; refused");
    }
}

}  // namespace

// Lists the same values as ZipMethod, so only the enumerated methods count as supported.
bool method_supported(std::uint16_t method) {
    switch (static_cast<ZipMethod>(method)) {
        case ZipMethod::Stored:
        case ZipMethod::Deflate:
        case ZipMethod::Deflate64:
        case ZipMethod::Bzip2:
        case ZipMethod::Lzma:
        case ZipMethod::Zstd:
        case ZipMethod::Xz:
        case ZipMethod::Ppmd:
            return true;
    }
    return false;
}

ZipArchive ZipArchive::open(int fd, ZipLimits limits) {
    ZipArchive archive(fd, limits);
    Directory d = read_end_records(fd, file_size(fd));
    archive.directory_start_ = d.offset;
    archive.entries_ = read_central_directory(fd, d, limits);
    check_total_size(archive.entries_, limits);
    check_entries_apart(fd, archive.entries_, d.offset);
    // A zero entry means the local header has not been checked yet. A real data offset is never 0,
    // because data always follows at least a 30-byte header.
    archive.data_offsets_.assign(archive.entries_.size(), 0);
    return archive;
}

const ZipEntry& ZipArchive::entry(std::size_t index) {
    if (index >= entries_.size()) throw ZipError("no entry at index " + std::to_string(index));
    const ZipEntry& e = entries_[index];
    if (e.is_encrypted()) throw ZipError("entry " + e.name + " is encrypted; encrypted archives are not supported");
    if (!method_supported(e.method))
        throw ZipError("entry " + e.name + " uses compression method " + std::to_string(e.method) +
                       ", which is not supported");
    // The ratio is checked only above ratio_floor_bytes, using integer division. With max_ratio
    // 1000, a 2 GiB entry must declare a compressed size of at least 2147483 bytes. A compressed
    // size of zero is always refused once the size is above the floor.
    if (e.uncompressed_size > limits_.ratio_floor_bytes &&
        e.uncompressed_size / limits_.max_ratio > e.compressed_size)
        throw ZipError("entry " + e.name + " declares " + std::to_string(e.uncompressed_size) +
                       " bytes from " + std::to_string(e.compressed_size) +
                       " (an expansion beyond " + std::to_string(limits_.max_ratio) + ":1); refused");
    if (data_offsets_[index] == 0) {
        // The whole fixed header must lie before the central directory.
        if (e.local_header_offset > directory_start_ || directory_start_ - e.local_header_offset < 30)
            throw ZipError("damaged local header of entry " + e.name);
        unsigned char h[30];
        read_exact_at(fd_, e.local_header_offset, h, sizeof h);
        if (le32(h) != kLocalSig) throw ZipError("damaged local header of entry " + e.name);
        // The name and extra lengths come from the local header, which may differ from the central
        // record, so the data offset is worked out from the local header.
        std::uint64_t data = e.local_header_offset + 30 + le16(h + 26) + le16(h + 28);
        // The compressed data must end at or before the start of the central directory.
        if (data > directory_start_ || directory_start_ - data < e.compressed_size)
            throw ZipError("damaged local header of entry " + e.name + " (its data runs past the central directory)");
        data_offsets_[index] = data;
    }
    return e;
}

std::uint64_t ZipArchive::data_offset(std::size_t index) {
    // Called for its checks and to fill data_offsets_; the returned reference is not needed.
    entry(index);
    return data_offsets_[index];
}

}  // namespace halvex::zip_archive
