#pragma once
// Keeping a file that its reader refuses (too large, damaged) out of the way of the writer that
// would otherwise replace it: it is renamed beside itself to "<name>.rejected-<UTC time>", so
// that nothing it held is lost and the next save starts a fresh file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace halvex::platform {

// Which file a name held when it was read: a rename that replaced it meanwhile gives the name
// another identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The identity of the open file fd; nothing when it cannot be had.
std::optional<FileIdentity> file_identity(int fd);

// "<name>.rejected-<YYYYmmddTHHMMSSZ>", beside path.
std::filesystem::path set_aside_name(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

// Renames path to its set-aside name (with "-2", "-3", ... added when that name is taken; an
// existing file is never replaced) and answers the new path, or the error text. With
// `expected`, only the file of that identity is moved: when the name holds another file by
// now (a writer replaced it with good content), nothing is moved and an error is answered.
std::variant<std::filesystem::path, std::string> set_file_aside(
    const std::filesystem::path& path, std::optional<FileIdentity> expected = std::nullopt,
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace halvex::platform
