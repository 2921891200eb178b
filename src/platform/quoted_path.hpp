#pragma once
// The form in which log lines print a path: inside double quotes, every backslash doubled,
// double quotes and control characters escaped ("\n", "\t", "\u{1b}", ...).
#include <string>
#include <string_view>

namespace halvex::platform {

std::string quoted_path(std::string_view path);

}  // namespace halvex::platform
