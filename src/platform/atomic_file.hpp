#pragma once
// Replacing a file's whole content so that readers and a crash mid-write only ever see the
// old content or the new one: a temporary file in the same folder, flushed, renamed over.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::platform {

// A symbolic link is followed: the file it names is replaced, the link stays.
// Answers nothing on success, else the operating system's error text. A file that exists
// and cannot be written by us is refused as the plain write would refuse it.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace halvex::platform
