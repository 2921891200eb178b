/*
 * Reads files whole up to a byte bound: read_bounded reads by offset and marks a file longer than
 * the bound, and read_text_file applies WhenLonger to that mark.
 */
#include "platform/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

BoundedText read_bounded(int fd, std::size_t max_bytes) {
    BoundedText read;
    char buffer[8192];
    // Stops at the first chunk that reaches past the bound, e.g. max_bytes 10 on a 20-byte file
    // reads 20 bytes once, then cuts them to 10 and sets longer.
    while (read.text.size() <= max_bytes) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(read.text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read.error = errno;
            break;
        }
        if (n == 0) break;
        read.text.append(buffer, static_cast<std::size_t>(n));
    }
    if (read.text.size() > max_bytes) {
        read.longer = true;
        read.text.resize(max_bytes);
    }
    return read;
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes, WhenLonger when_longer) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    BoundedText read = read_bounded(fd.get(), max_bytes);
    if (read.error != 0 || (read.longer && when_longer == WhenLonger::refuse)) return std::nullopt;
    return std::move(read.text);
}

}  // namespace halvex::platform
