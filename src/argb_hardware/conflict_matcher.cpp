#include <algorithm>
#include <cctype>
#include <string>

#include "argb_hardware/conflict_guard.hpp"
#include "platform/ascii_case.hpp"
#include "argb_hardware/conflict_tables.hpp"
#include "platform/quoted_path.hpp"

namespace halvex::argb_hardware {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view strip_exe(std::string_view text) {
    while (ends_with(text, ".exe")) text.remove_suffix(4);
    return text;
}

}  // namespace

bool is_conflicting_process(std::string_view name) {
    const std::string lower = platform::ascii_lower(name);
    const std::string_view key = strip_exe(trim(lower));
    return std::any_of(CONFLICTING_PROCESSES.begin(), CONFLICTING_PROCESSES.end(), [&](std::string_view entry) {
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
