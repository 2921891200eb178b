#pragma once
// Small-file access for the sysfs/procfs trees the sidecar reads, on the platform layer's
// readers. Everything is a plain open/read/close so a sample costs only a few system calls per
// attribute.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.hpp"

namespace tarnvel {

// The file's text with trailing white space (the kernel's "\n") removed, or nothing when it
// cannot be opened or read. Reads at most max_bytes.
std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes = 4096);

// The file's text read as one decimal integer (leading white space allowed).
std::optional<long long> read_integer_file(const std::string& path);

// Replaces the file's content with text. Never creates a file. On failure answers false and
// puts the system's error text in *error when given.
bool write_text_file(const std::string& path, std::string_view text, std::string* error = nullptr);

// True when the file exists and can be opened for writing (nothing is written).
bool can_open_for_write(const std::string& path);

bool path_exists(const std::string& path);

// Entry names of a folder, sorted; empty when it cannot be listed.
std::vector<std::string> list_directory(const std::string& path);

// The canonical form of path (links resolved), or the empty text.
std::string canonical_path(const std::string& path);

// The platform layer's ASCII trim and lower case, as owned text.
inline std::string trim_copy(std::string_view text) { return std::string(halvex::platform::trim_ascii(text)); }
inline std::string to_lower_copy(std::string_view text) { return halvex::platform::ascii_lower(text); }

}  // namespace tarnvel
