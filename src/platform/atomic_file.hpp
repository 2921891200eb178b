#pragma once
// Replacing a file's whole content so that readers and a crash mid-write only ever see the
// old content or the new one: a temporary file in the same folder, flushed, renamed over.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::platform {

// A symbolic link is followed: the file it names is replaced, the link stays.
// Answers nothing on success, else the operating system's error text. A file that exists
// and cannot be written by us is refused as the plain write would refuse it.
// A folder in the file's place (itself, not a link's target) is renamed aside like a file its
// reader refuses ("<name>.rejected-<UTC time>", platform/file_set_aside.hpp), named on
// standard error, and the write goes through; when it cannot be moved, the error says which
// folder to remove. The first write into a folder also clears the temporary files that
// writers of ours which are gone (a process killed mid-write) left there.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Removes the temporary files ".<name>.tmp-<pid>-<n>" of ours in folder whose writing
// process no longer exists (regular files of our user only); answers how many.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace halvex::platform
