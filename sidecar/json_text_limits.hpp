#pragma once
// Limits on a JSON text, checked before it is parsed: how deeply it nests (a value nested
// deeper would go deep in the reader's stack later, when it is copied or destroyed), and
// whether it holds a NUL byte (the JSON reader takes one for the end of the text, so
// `{"action":"x"}\0junk` would pass for a whole command).
#include <cstddef>
#include <string_view>

namespace tarnvel {

inline constexpr std::size_t MAX_JSON_NESTING = 256;

// True when the text nests arrays and objects deeper than max_depth (brackets inside strings
// do not count); stops at the first bracket past the limit.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = MAX_JSON_NESTING);

// True when the text holds a NUL byte anywhere (no JSON text does: inside strings it is written
// \u0000).
inline bool json_text_holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace tarnvel
