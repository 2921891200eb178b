#pragma once
// A file's new content written beside it under a temporary name and put in its place only
// when complete: until commit() the old file stays whole, and a file that is dropped
// without commit() leaves nothing behind.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace halvex::platform {

class ReplacementFile {
public:
    virtual ~ReplacementFile() = default;
    // 0 on success, else the errno of the failure.
    virtual int write(const void* data, std::size_t size) = 0;
    // Flushes the content to disk and renames it over the path (a link at the path is
    // replaced, never followed). 0 on success, else the errno of the failure.
    virtual int commit() = 0;
};

struct ReplacementOpen {
    std::unique_ptr<ReplacementFile> file;  // null on failure
    int error = 0;
};

// Creates the temporary file in path's folder with the given permission bits.
ReplacementOpen open_replacement_file(const std::filesystem::path& path, unsigned mode);

using ReplacementOpener = std::function<ReplacementOpen(const std::filesystem::path& path, unsigned mode)>;

}  // namespace halvex::platform
