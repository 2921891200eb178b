/*
 * Wraps the platform layer's readers and POSIX calls for small sysfs and procfs attribute files.
 * It covers text reads with trailing white space cut off, integer parsing on top of them,
 * whole-content writes to existing files, and directory and path queries. Each function opens,
 * uses and closes its own descriptor or directory stream, so no state is kept between calls.
 */
#include "sysfs_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"
#include "platform/text_file.hpp"

namespace tarnvel {

using halvex::platform::kAsciiWhiteSpace;

std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes) {
    auto text = halvex::platform::read_text_file(path, max_bytes);
    // For all-white-space text, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased. For "45000\n", the last kept index is 4, so the text is cut to 5
    // characters.
    if (text) text->erase(std::min(text->size(), text->find_last_not_of(kAsciiWhiteSpace) + 1));
    return text;
}

std::optional<long long> read_integer_file(const std::string& path) {
    // A 64-byte bound on the read is enough for one number. Leading white space is trimmed before
    // parsing, and a parse failure gives nullopt.
    auto text = read_text_file(path, 64);
    if (!text) return std::nullopt;
    return halvex::platform::parse_decimal<long long>(halvex::platform::trim_ascii(*text));
}

bool write_text_file(const std::string& path, std::string_view text, std::string* error) {
    // O_TRUNC without O_CREAT: the file must already exist, and its whole content is replaced in
    // one open.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // Short writes resume where they stopped; EINTR retries the same write.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // An error at close also fails the write; EINTR there is treated as success.
    if (::close(fd) != 0 && errno != EINTR) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool can_open_for_write(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting, for example on a FIFO. The check only opens the file
    // and never writes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// readdir order is unspecified, so the names are sorted to give the same order on every call.
std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string canonical_path(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath fails for a missing path, which yields the empty text; PATH_MAX is the buffer size
    // realpath requires.
    if (!::realpath(path.c_str(), resolved)) return {};
    return resolved;
}

}  // namespace tarnvel
