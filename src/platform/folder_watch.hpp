#pragma once
// Whether anything changed in a set of folders since the last look, from the kernel's change
// notices (inotify): while nothing changes, a look is one read that finds nothing. Noticed
// in a watched folder: an entry made, removed, renamed in or out, closed after writing or
// changed in its attributes, and the folder itself removed or renamed.
#include <filesystem>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

class FolderWatch {
public:
    FolderWatch();

    // Whether the system gave the notices' descriptor (without it every look answers a change).
    bool works() const { return fd_.valid(); }
    // Watches the folder (a link is followed); false when it cannot be watched.
    bool watch(const std::filesystem::path& folder);
    // Whether a change was noticed since the last look (every notice so far is taken); also
    // when the kernel dropped notices or the watch does not work.
    bool changed();

private:
    UniqueFd fd_;
};

}  // namespace halvex::platform
