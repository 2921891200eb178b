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

// The text checks are the platform's (json_nesting.hpp): nesting deeper than max_depth
// (brackets inside strings do not count; one pass, stopping at the first bracket past the
// limit, no allocation), and a NUL byte, which the JSON reader would take for the end of the
// text, so every reader refuses such a text.
using platform::json_nesting_exceeds;
using platform::json_text_holds_nul;
using platform::MAX_JSON_NESTING;

// "JSON nests deeper than 256 levels", for the error replies of every reader.
std::string json_nesting_error(std::size_t max_depth = MAX_JSON_NESTING);

// The error replies' text for json_text_holds_nul.
inline constexpr const char* JSON_NUL_ERROR = "JSON text holds a NUL byte";

// The nesting of a value already built (0 for a scalar, 1 for [] or {}), found without
// recursion; stops counting past max_depth + 1.
std::size_t json_value_depth(const nlohmann::json& value, std::size_t max_depth = MAX_JSON_NESTING);

// value.dump(indent) (invalid UTF-8 replaced), or nothing when the text would be longer than
// max_bytes: writing stops there, so the long text is never built.
std::optional<std::string> dump_json_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes);

}  // namespace halvex::compact_json
