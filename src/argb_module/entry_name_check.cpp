/*
 * Decides which archive entry names may be written, and maps accepted names to paths below a
 * target, treating "/" and "\" alike. entry_output_path refuses through entry_name_is_safe first
 * and then folds the name lexically, so no file is consulted.
 */
#include "argb_module/entry_name_check.hpp"

#include <string>

#include "platform/ascii_case.hpp"

namespace halvex::argb_module {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool entry_name_is_safe(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (is_separator(name[0])) return false;                                // root, or \\share
    if (name.size() >= 2 && platform::is_ascii_letter(name[0]) && name[1] == ':') return false;  // C:\x and C:x
    // depth counts the parts entered so far; empty and "." parts add none, so "a/../b" passes
    // while "a/../../b" is refused at its second "..".
    int depth = 0;
    std::size_t start = 0;
    // The bound is <=, so a trailing separator still yields a last, empty part; start then passes
    // the end and the loop stops.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::string_view entry_last_part(std::string_view name) {
    const auto separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

std::optional<std::filesystem::path> entry_output_path(const std::filesystem::path& target, std::string_view name,
                                                       bool is_folder) {
    if (!entry_name_is_safe(name)) return std::nullopt;
    std::string relative(name);
    // On POSIX a backslash is an ordinary file-name character, so it is turned into "/" to split
    // the parts.
    for (char& c : relative)
        if (c == '\\') c = '/';
    std::filesystem::path out = (target / relative).lexically_normal();
    if (!is_folder) {
        // A file entry must end in a file name ("a/.." names the folder itself).
        std::filesystem::path base = (target / "").lexically_normal();
        if (!out.has_filename() || out == base || out == target.lexically_normal()) return std::nullopt;
    }
    return out;
}

}  // namespace halvex::argb_module
