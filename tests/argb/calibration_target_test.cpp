// What a calibration target text names: the one reading the calibration setter and the
// calibration test share.
#include "argb/calibration_target.hpp"

#include <gtest/gtest.h>

namespace halvex::argb {
namespace {

using Kind = CalibrationTarget::Kind;

// Per the table, matching is case-sensitive ("Global" falls through to Device), and a board zone
// number takes one optional plus sign and decimal digits, leading zeros allowed, up to 4294967295;
// one past that, no digits, a minus, a second plus, a space or a letter gives Nothing.
TEST(CalibrationTarget, EachTextNamesWhatItsFirstMatchingRuleSays) {
    struct Case {
        const char* text;
        Kind kind;
        std::uint32_t zone;
    };
    // "myram" is Memory, so the memory rule does not need "ram" at the start of the text.
    const Case cases[] = {
        {"", Kind::Everything, 0},
        {"global", Kind::Everything, 0},
        {"Global", Kind::Device, 0},
        {"mobo-zone-0", Kind::BoardZone, 0},
        {"mobo-zone-+3", Kind::BoardZone, 3},
        {"mobo-zone-007", Kind::BoardZone, 7},
        {"mobo-zone-4294967295", Kind::BoardZone, 4294967295u},
        {"mobo-zone-4294967296", Kind::Nothing, 0},
        {"mobo-zone-", Kind::Nothing, 0},
        {"mobo-zone-+", Kind::Nothing, 0},
        {"mobo-zone-++1", Kind::Nothing, 0},
        {"mobo-zone--1", Kind::Nothing, 0},
        {"mobo-zone-1a", Kind::Nothing, 0},
        {"mobo-zone- 1", Kind::Nothing, 0},
        {"mobo-zone-ram", Kind::Nothing, 0},  // the zone rule comes before the memory rule
        {"ram-dimm-1", Kind::Memory, 0},
        {"myram", Kind::Memory, 0},
        {"gpu-controller", Kind::Device, 0},
        {"mobo-controller", Kind::Device, 0},
    };
    for (const Case& c : cases) {
        const CalibrationTarget t = calibration_target(c.text);
        EXPECT_EQ(t.kind, c.kind) << c.text;
        // The zone is compared only for BoardZone; for the other kinds the table's 0 is not
        // checked.
        if (c.kind == Kind::BoardZone) EXPECT_EQ(t.zone, c.zone) << c.text;
    }
}

}  // namespace
}  // namespace halvex::argb
