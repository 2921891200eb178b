// The checks made before any outside JSON is parsed (the program's readers and the sidecar's
// command reader share them): the depth scan agrees with the depth it reports, and what passes
// is parsed without harm.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compact_json/json_depth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t depth = halvex::platform::json_nesting_depth(text);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{256}}) {
        const bool exceeds = halvex::compact_json::json_nesting_exceeds(text, limit);
        if (exceeds != (depth > limit)) std::abort();
    }
    if (depth > halvex::compact_json::MAX_JSON_NESTING || halvex::compact_json::json_text_holds_nul(text)) return 0;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded() && halvex::compact_json::json_value_depth(value) > depth) std::abort();
    return 0;
}
