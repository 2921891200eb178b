/*
 * Sorts a calibration target text into one kind, with the rules checked in a fixed order. The zone
 * prefix is tested before the "ram" substring, so "mobo-zone-ram" gives Nothing, not Memory.
 */
#include "argb/calibration_target.hpp"

#include "platform/decimal_number.hpp"

namespace halvex::argb {

std::optional<std::uint32_t> mobo_zone_number(std::string_view rest) {
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    return platform::parse_decimal<std::uint32_t>(rest);
}

CalibrationTarget calibration_target(std::string_view target) {
    using Kind = CalibrationTarget::Kind;
    if (target.empty() || target == "global") return {Kind::Everything};
    if (target.starts_with(MOBO_ZONE_TARGET)) {
        const std::optional<std::uint32_t> n = mobo_zone_number(target.substr(MOBO_ZONE_TARGET.size()));
        // A malformed zone number stops here as Nothing; it does not fall through to the memory or
        // device rules.
        return n ? CalibrationTarget{Kind::BoardZone, *n} : CalibrationTarget{Kind::Nothing};
    }
    if (target.find("ram") != std::string_view::npos) return {Kind::Memory};
    return {Kind::Device};
}

}  // namespace halvex::argb
