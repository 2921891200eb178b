#pragma once
// A small /proc or /sys text file kept open between reads. The kernel makes such a file's text
// afresh on every read from its start, so each read is a pread from offset 0 on the kept
// descriptor instead of an open (a path walk), a read and a close. A file that went away or
// was replaced (the kept descriptor then reads an error, or names a file with no link left)
// is opened afresh by its path on the same read; a file that cannot be opened reads as
// nothing and is tried again on the next read. A file of the kernel's /proc cannot be
// deleted or renamed over, so for it the check for a lost link (a system call of its own on
// every read) is left out.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

// Whether the open file or folder belongs to the kernel's /proc file system.
bool is_in_kernel_proc(int fd);

class KeptFile {
public:
    explicit KeptFile(std::string path) : path_(std::move(path)) {}

    // The whole text (at most max_bytes), or nothing when the file cannot be read.
    std::optional<std::string> read(std::size_t max_bytes = 1u << 20);

    const std::string& path() const { return path_; }
    // Whether a descriptor is kept now.
    bool is_open() const { return fd_.valid(); }
    // The kept descriptor (-1 when none), and whether it is a file of the kernel's /proc.
    int descriptor() const { return fd_.get(); }
    bool in_kernel_proc() const { return fd_.valid() && in_proc_; }

private:
    std::optional<std::string> read_kept(std::size_t max_bytes) const;

    std::string path_;
    UniqueFd fd_;
    bool in_proc_ = false;  // fd_ is a file of the kernel's /proc
};

}  // namespace halvex::platform
