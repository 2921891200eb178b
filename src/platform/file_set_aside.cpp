#include "platform/file_set_aside.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/pipe_write.hpp"

namespace halvex::platform {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxSetAsideTries = 100;

// Renames from to to unless to exists; 0 or the errno.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // A file system without the flag: look first (another process could take the name in
    // between, which only set-aside names of ours would ever do).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::optional<FileIdentity> file_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

fs::path set_aside_name(const fs::path& path, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    fs::path aside = path;
    aside += std::string(".rejected-") + stamp;
    return aside;
}

std::variant<fs::path, std::string> set_file_aside(const fs::path& named, std::optional<FileIdentity> expected,
                                                   std::chrono::system_clock::time_point when) {
    // A link is followed: the file it names is the one kept aside (a writer of the name writes
    // through the link, into a fresh file there).
    std::error_code ec;
    const fs::path real = fs::is_symlink(named, ec) ? fs::canonical(named, ec) : named;
    const fs::path& path = ec ? named : real;
    if (expected) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return error_text(errno);
        if (st.st_dev != expected->device || st.st_ino != expected->inode)
            return std::string("the file was replaced while it was read");
    }
    const fs::path base = set_aside_name(path, when);
    for (int n = 1; n <= kMaxSetAsideTries; ++n) {
        fs::path aside = base;
        if (n > 1) aside += "-" + std::to_string(n);
        const int err = rename_without_replacing(path, aside);
        if (err == 0) return aside;
        if (err != EEXIST) return error_text(err);
    }
    return std::string("no free name to keep it under");
}

}  // namespace halvex::platform
