#pragma once
// The mount table (<proc>/self/mounts), kept open and read afresh only when it can have
// changed. Making the table's text walks every mount of the namespace, which costs far more
// than any other file read each cycle; but the kernel marks an open mount table with POLLPRI
// (and POLLERR) once a mount of its namespace changed since the last such mark, so a poll
// that finds no mark tells that the text read last time still holds. A file that gives no
// such mark (one outside the kernel's /proc, as the tests' trees are) is read every time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kept_file.hpp"

namespace halvex::platform {

class MountTableFile {
public:
    explicit MountTableFile(std::string path) : file_(std::move(path)) {}

    // The table's text (at most max_bytes), or nothing when it cannot be read.
    const std::optional<std::string>& read(std::size_t max_bytes = 4u << 20);

    // How many times the file itself was read (for tests).
    std::uint64_t file_reads() const { return file_reads_; }

private:
    bool unchanged_since_last_read() const;

    KeptFile file_;
    std::optional<std::string> text_;
    std::size_t text_limit_ = 0;
    std::uint64_t file_reads_ = 0;
};

}  // namespace halvex::platform
