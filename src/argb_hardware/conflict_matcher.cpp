/*
 * Matches process names against the conflict table and formats name lists for log lines.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "argb_hardware/conflict_guard.hpp"
#include "platform/ascii_case.hpp"
#include "argb_hardware/conflict_tables.hpp"
#include "platform/quoted_path.hpp"

namespace halvex::argb_hardware {
namespace {

// Strips every trailing ".exe", so "a.exe.exe" gives "a".
std::string_view strip_exe(std::string_view text) {
    while (text.ends_with(".exe")) text.remove_suffix(4);
    return text;
}

}  // namespace

bool is_conflicting_process(std::string_view name) {
    const std::string lower = platform::ascii_lower(name);
    const std::string_view key = strip_exe(platform::trim_ascii(lower));
    return std::any_of(CONFLICTING_PROCESSES.begin(), CONFLICTING_PROCESSES.end(), [&](std::string_view entry) {
        // A name matches if the whole lowered name equals an entry, or if its suffix-free key
        // equals the entry without its last four characters: "ICUE.EXE.EXE" lowers to
        // "icue.exe.exe", strips to "icue", and matches "icue.exe".
        if (entry == lower) return true;
        return entry.substr(0, entry.size() - 4) == key;
    });
}

std::string format_name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += platform::quoted_path(names[i]);
    }
    out += "]";
    return out;
}

}  // namespace halvex::argb_hardware
