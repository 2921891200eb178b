#pragma once
// Limits for JSON that comes from outside (the page, files, peers, tools): the nesting is
// measured on the text before any value is built, so that neither the reader nor anything
// done with the value later (copy, write, destruction) goes deep on someone else's say; and
// a value is written out only up to a size, so that a small value that writes out huge (deep
// indentation grows with the square of the depth) never builds a huge text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json_nesting.hpp"

namespace halvex::compact_json {

inline constexpr std::size_t MAX_JSON_NESTING = 256;

// True when the text nests arrays and objects deeper than max_depth (brackets inside strings
// do not count). Stops at the first bracket past the limit; one pass, no allocation.
inline bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = MAX_JSON_NESTING) {
    return platform::json_nesting_exceeds(text, max_depth);
}

// "JSON nests deeper than 256 levels", for the error replies of every reader.
std::string json_nesting_error(std::size_t max_depth = MAX_JSON_NESTING);

// True when the text holds a NUL byte: the JSON reader would stop there and take what comes
// before it for the whole text, so every reader refuses such a text.
inline bool json_text_holds_nul(std::string_view text) { return platform::json_text_holds_nul(text); }

// The error replies' text for json_text_holds_nul.
inline constexpr const char* JSON_NUL_ERROR = "JSON text holds a NUL byte";

// The nesting of a value already built (0 for a scalar, 1 for [] or {}), found without
// recursion; stops counting past max_depth + 1.
std::size_t json_value_depth(const nlohmann::json& value, std::size_t max_depth = MAX_JSON_NESTING);

// value.dump(indent) (invalid UTF-8 replaced), or nothing when the text would be longer than
// max_bytes: writing stops there, so the long text is never built.
std::optional<std::string> dump_json_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes);

}  // namespace halvex::compact_json
