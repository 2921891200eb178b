#include "platform/mount_table_file.hpp"

#include <poll.h>

namespace halvex::platform {

bool MountTableFile::unchanged_since_last_read() const {
    if (!text_ || !file_.in_kernel_proc()) return false;
    pollfd p{file_.descriptor(), POLLPRI, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLPRI | POLLERR | POLLNVAL)) == 0;
}

const std::optional<std::string>& MountTableFile::read(std::size_t max_bytes) {
    if (max_bytes == text_limit_ && unchanged_since_last_read()) return text_;
    // A mark raised between the poll and this read is harmless: it only brings one more read.
    text_ = file_.read(max_bytes);
    text_limit_ = max_bytes;
    ++file_reads_;
    return text_;
}

}  // namespace halvex::platform
