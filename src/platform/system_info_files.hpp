#pragma once
// Small helpers for taking apart the text files of /proc and /sys (text_file.hpp reads them,
// line_splitter.hpp splits them into lines).
#include <string_view>
#include <vector>

namespace halvex::platform {

// Splits at runs of spaces and tabs.
std::vector<std::string_view> split_fields(std::string_view line);

}  // namespace halvex::platform
