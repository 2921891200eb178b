#pragma once
// Small helpers for taking apart the text files of /proc and /sys (text_file.hpp reads them).
#include <string_view>
#include <vector>

namespace halvex::platform {

// Splits at runs of spaces and tabs.
std::vector<std::string_view> split_fields(std::string_view line);

// The lines of a text, without their "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace halvex::platform
