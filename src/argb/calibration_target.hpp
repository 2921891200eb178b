#pragma once
// What a calibration target text names, for the calibration setter and the calibration test
// alike: every device, one zone of the motherboard, the memory modules, or one device by id.
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvex::argb {

// A calibration target naming one motherboard zone begins with this.
inline constexpr std::string_view MOBO_ZONE_TARGET = "mobo-zone-";

struct CalibrationTarget {
    enum class Kind {
        Everything,  // empty, or exactly "global"
        BoardZone,   // "mobo-zone-N": zone N of the motherboard
        Nothing,     // "mobo-zone-" followed by anything that is not a zone number
        Memory,      // contains "ram" anywhere (the memory modules' ids begin "ram-dimm")
        Device       // any other text: the device with that id
    };
    Kind kind = Kind::Everything;
    std::uint32_t zone = 0;  // for BoardZone
};

// The first rule that matches, in the order of the kinds above.
CalibrationTarget calibration_target(std::string_view target);

// The zone number of a "mobo-zone-N" target (rest is what follows MOBO_ZONE_TARGET): digits
// with at most one leading "+", leading zeros allowed, within u32; nothing otherwise.
std::optional<std::uint32_t> mobo_zone_number(std::string_view rest);

}  // namespace halvex::argb
