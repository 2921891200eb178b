#pragma once
// Small helpers for reading the text files of /proc and /sys.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::platform {

// The whole file (at most max_bytes), or nothing when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes = 1u << 20);

// The text of an open file from its start (at most max_bytes), or nothing on a read error. Reads
// by offset, so the descriptor's own position is neither used nor moved.
std::optional<std::string> read_from_start(int fd, std::size_t max_bytes);

// Splits at runs of spaces and tabs.
std::vector<std::string_view> split_fields(std::string_view line);

// The lines of a text, without their "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace halvex::platform
