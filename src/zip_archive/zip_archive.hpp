#pragma once
// A ZIP archive over an open file: the end record (ZIP64 where present) and the central
// directory are read on open; entries are then had by index, and each entry's content is
// read through an EntryReader (entry_reader.hpp). No passwords.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip_archive/zip_entry.hpp"

namespace halvex::zip_archive {

// Limits that keep a hostile archive from costing more than a real one.
struct ZipLimits {
    std::uint64_t max_central_directory_bytes = 256ull << 20;
    // An entry whose content is larger than this must not expand more than max_ratio times.
    std::uint64_t ratio_floor_bytes = 1ull << 30;
    std::uint64_t max_ratio = 1000;
    // The whole archive: its number of entries and the sum of the sizes its entries declare
    // (content never grows past its declared size, so this bounds what an unpack writes).
    std::uint64_t max_entries = 10000;
    std::uint64_t max_total_bytes = 1ull << 30;
};

class ZipArchive {
public:
    // Reads the end record and the central directory of the archive open at fd (borrowed:
    // the caller keeps it open while the archive is used). Raises ZipError, also for an
    // archive beyond the limits' entry count or total size, and for one whose entries share
    // stored bytes (each entry's local header and data must lie apart from every other's).
    static ZipArchive open(int fd, ZipLimits limits = {});

    std::size_t size() const { return entries_.size(); }
    // The entry at index with the offset of its stored data. Raises ZipError for an
    // encrypted entry, a compression method that is not read, a damaged local header or
    // an entry that declares an expansion beyond the limits.
    const ZipEntry& entry(std::size_t index);
    std::uint64_t data_offset(std::size_t index);

    int fd() const { return fd_; }
    const ZipLimits& limits() const { return limits_; }

private:
    ZipArchive(int fd, ZipLimits limits) : fd_(fd), limits_(limits) {}

    int fd_;
    ZipLimits limits_;
    std::uint64_t directory_start_ = 0;
    std::vector<ZipEntry> entries_;
    std::vector<std::uint64_t> data_offsets_;  // 0 until the local header was checked
};

}  // namespace halvex::zip_archive
