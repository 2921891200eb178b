#include "argb/calibration_target.hpp"

#include <charconv>

namespace halvex::argb {

std::optional<std::uint32_t> mobo_zone_number(std::string_view rest) {
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    // from_chars takes no sign of its own, so a second "+" or a "-" is refused here.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return n;
}

CalibrationTarget calibration_target(std::string_view target) {
    using Kind = CalibrationTarget::Kind;
    if (target.empty() || target == "global") return {Kind::Everything};
    if (target.starts_with(MOBO_ZONE_TARGET)) {
        const std::optional<std::uint32_t> n = mobo_zone_number(target.substr(MOBO_ZONE_TARGET.size()));
        return n ? CalibrationTarget{Kind::BoardZone, *n} : CalibrationTarget{Kind::Nothing};
    }
    if (target.find("ram") != std::string_view::npos) return {Kind::Memory};
    return {Kind::Device};
}

}  // namespace halvex::argb
