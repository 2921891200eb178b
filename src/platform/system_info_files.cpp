/*
 * Splits a line into views of its fields; they point into the caller's text, so they must not
 * outlive it.
 */
#include "platform/system_info_files.hpp"

namespace halvex::platform {

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Skipped when the line ends in blanks, so trailing spaces give no empty field.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace halvex::platform
