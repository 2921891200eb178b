// The checks made before any outside JSON is parsed: the two depth scans agree with each other
// and with the sidecar's own, and what passes them is parsed without harm.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compact_json/json_depth.hpp"
#include "json_text_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t depth = halvex::platform::json_nesting_depth(text);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{256}}) {
        const bool exceeds = halvex::compact_json::json_nesting_exceeds(text, limit);
        if (exceeds != (depth > limit) || exceeds != tarnvel::json_nesting_exceeds(text, limit)) std::abort();
    }
    if (halvex::compact_json::json_text_holds_nul(text) != tarnvel::json_text_holds_nul(text)) std::abort();
    if (depth > halvex::compact_json::MAX_JSON_NESTING || halvex::compact_json::json_text_holds_nul(text)) return 0;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded() && halvex::compact_json::json_value_depth(value) > depth) std::abort();
    return 0;
}
