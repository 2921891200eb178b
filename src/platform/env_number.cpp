#include "platform/env_number.hpp"

#include <charconv>

namespace halvex::platform {

std::optional<std::uint64_t> env_whole_number(const EnvLookup& env, const std::string& name, std::uint64_t max) {
    if (!env) return std::nullopt;
    const auto text = env(name);
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value > max) return std::nullopt;
    return value;
}

}  // namespace halvex::platform
