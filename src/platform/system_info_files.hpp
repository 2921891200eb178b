#pragma once
// Small helpers for reading the text files of /proc and /sys.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::platform {

// The whole file (at most max_bytes), or nothing when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes = 1u << 20);

std::string_view trim_ascii(std::string_view text);

// Splits at runs of spaces and tabs.
std::vector<std::string_view> split_fields(std::string_view line);

// The lines of a text, without their "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace halvex::platform
