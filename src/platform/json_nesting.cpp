/*
 * Counts bracket depth of a JSON text in one pass without parsing it, skipping brackets inside
 * strings by tracking quotes and backslash escapes; a closer without its opener never takes the
 * depth below zero.
 */
#include "platform/json_nesting.hpp"

namespace halvex::platform {
namespace {

// The deepest nesting seen, scanning no further once it passes limit.
std::size_t scan_nesting(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // deepest follows each new maximum and the scan stops once it passes limit: with limit
            // 2, "[[[" stops at the third bracket with 3.
            if (++depth > deepest && (deepest = depth) > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// No limit: the largest size_t.
std::size_t json_nesting_depth(std::string_view text) { return scan_nesting(text, static_cast<std::size_t>(-1)); }

bool json_nesting_exceeds(std::string_view text, std::size_t max_depth) {
    return scan_nesting(text, max_depth) > max_depth;
}

bool json_text_holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace halvex::platform
