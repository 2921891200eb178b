/*
 * Reads a fixed byte range of the archive in buffer-sized chunks, tracking how much has been
 * handed out. Each read is positioned, so it never depends on or moves the descriptor's file
 * offset.
 */
#include "zip_archive/file_region.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "zip_archive/zip_error.hpp"

namespace halvex::zip_archive {

void read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // pread may return fewer bytes than asked for, so the loop continues. It retries when a
        // signal interrupts the call.
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ZipError(std::string("read error: ") + std::strerror(errno));
        }
        if (n == 0) throw ZipError("unexpected end of file");
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

FileRegion::FileRegion(int fd, std::uint64_t offset, std::uint64_t size, std::size_t chunk)
    : fd_(fd), offset_(offset), size_(size), buffer_(chunk) {}

std::span<const unsigned char> FileRegion::next() {
    // The last chunk is shorter when the region's remaining size is below the buffer size. The
    // returned span is overwritten by the next call.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - taken_));
    if (want == 0) return {};
    read_exact_at(fd_, offset_ + taken_, buffer_.data(), want);
    taken_ += want;
    return {buffer_.data(), want};
}

}  // namespace halvex::zip_archive
