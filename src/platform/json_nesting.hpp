#pragma once
// How deeply a JSON text nests, counted before it is parsed, so that readers can refuse
// documents whose writing-out or destruction would go too deep.
#include <cstddef>
#include <string_view>

namespace halvex::platform {

// The deepest bracket nesting of the text; brackets inside strings are not counted.
std::size_t json_nesting_depth(std::string_view text);

// True when the text nests deeper than max_depth; stops at the first bracket past it.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth);

}  // namespace halvex::platform
