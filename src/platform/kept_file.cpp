/*
 * Reads a small file through a descriptor kept open between reads, reopening it by path when the
 * kept one fails or its file has lost its last link.
 */
#include "platform/kept_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/text_file.hpp"

namespace halvex::platform {

bool is_in_kernel_proc(int fd) {
    struct statfs fs {};
    // f_type's type differs between systems, hence the cast before comparing with the procfs magic
    // number.
    return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == PROC_SUPER_MAGIC;
}

std::optional<std::string> KeptFile::read_kept(std::size_t max_bytes) const {
    struct stat st {};
    // A file deleted or renamed over keeps its old text behind the kept descriptor.
    if (!in_proc_ && (::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0)) return std::nullopt;
    BoundedText read = read_bounded(fd_.get(), max_bytes);
    if (read.error != 0) return std::nullopt;
    return std::move(read.text);
}

std::optional<std::string> KeptFile::read(std::size_t max_bytes) {
    if (fd_) {
        if (auto text = read_kept(max_bytes)) return text;
        // Dropped before reopening, so a failed open leaves no descriptor kept.
        fd_.reset();
    }
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) return std::nullopt;
    // Found out afresh on each open, since the path may now name a file elsewhere.
    in_proc_ = is_in_kernel_proc(fd_.get());
    auto text = read_kept(max_bytes);
    // A file that opens but cannot be read is not kept, so the next read opens it again.
    if (!text) fd_.reset();
    return text;
}

}  // namespace halvex::platform
