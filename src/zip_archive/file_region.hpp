#pragma once
// Positioned reads from an open archive file, and a bounded region of it read in chunks
// (the stored bytes of one entry).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvex::zip_archive {

// Reads exactly size bytes at offset; raises ZipError when the file is shorter or a read fails.
void read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t size);

class FileRegion {
public:
    FileRegion(int fd, std::uint64_t offset, std::uint64_t size, std::size_t chunk = 64 * 1024);

    // The next chunk of the region; empty once the whole region was handed out.
    std::span<const unsigned char> next();
    std::uint64_t remaining() const { return size_ - taken_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t size_;
    std::uint64_t taken_ = 0;
    std::vector<unsigned char> buffer_;
};

}  // namespace halvex::zip_archive
