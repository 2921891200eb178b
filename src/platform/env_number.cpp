/*
 * Reads the named variable through the given lookup, parses it as a decimal whole number and
 * rejects any value above the caller's max.
 */
#include "platform/env_number.hpp"

#include "platform/decimal_number.hpp"

namespace halvex::platform {

std::optional<std::uint64_t> env_whole_number(const EnvLookup& env, const std::string& name, std::uint64_t max) {
    if (!env) return std::nullopt;
    const auto text = env(name);
    if (!text) return std::nullopt;
    const auto value = parse_decimal<std::uint64_t>(*text);
    if (!value || *value > max) return std::nullopt;
    return value;
}

}  // namespace halvex::platform
