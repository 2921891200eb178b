#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace halvex::platform {

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool FolderWatch::watch(const std::filesystem::path& folder) {
    if (!fd_) return false;
    // A file's text counts once it is closed after writing (or renamed into place), not on
    // every write: a log that is kept open and written to does not count at all.
    constexpr std::uint32_t kNotices = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    return ::inotify_add_watch(fd_.get(), folder.c_str(), kNotices) >= 0;
}

bool FolderWatch::changed() {
    if (!fd_) return true;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: nothing more to take. Any other failure: the notices cannot be trusted.
        if (n < 0 && errno != EAGAIN) any = true;
        return any;
    }
}

}  // namespace halvex::platform
