#pragma once
// How deeply a JSON text nests, counted before it is parsed, so that readers can refuse
// documents whose writing-out or destruction would go too deep; and whether it holds a NUL
// byte, which the JSON reader takes for the end of the text, so that `{"a":1}\0junk` would
// otherwise pass for a whole document (or command line). The program's readers and the
// sensor sidecar's command reader make both checks with these.
#include <cstddef>
#include <string_view>

namespace halvex::platform {

// The nesting every reader of outside JSON allows unless it names its own.
inline constexpr std::size_t MAX_JSON_NESTING = 256;

// The deepest bracket nesting of the text; brackets inside strings are not counted.
std::size_t json_nesting_depth(std::string_view text);

// True when the text nests deeper than max_depth; stops at the first bracket past it.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth = MAX_JSON_NESTING);

// True when the text holds a NUL byte anywhere. No JSON text does (inside strings it must be
// written \u0000), so such a text is refused whole.
bool json_text_holds_nul(std::string_view text);

}  // namespace halvex::platform
