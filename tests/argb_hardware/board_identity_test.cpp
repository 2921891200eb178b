// The board's product and maker from the DMI texts, with their fallbacks.
#include "argb_hardware/board_identity.hpp"

#include <gtest/gtest.h>

#include "../telemetry/temp_tree.hpp"

namespace halvex::argb_hardware {
namespace {

using halvex::telemetry::testing::TempTree;

// The table expects the maker to fall back to "System Board" whenever the product falls back, even
// when a valid maker text is present; 5000 characters is treated as too long for either field.
TEST(BoardIdentity, TrimmingAndFallbacks) {
    struct Case {
        std::optional<std::string> product, maker;
        std::string want_product, want_maker;
    };
    // These Unicode blanks are expected to be trimmed just like spaces, tabs and newlines.
    const std::string nbsp = "\u00a0", ideographic = "\u3000";
    const std::vector<Case> cases = {
        {"  Board X1  \n", "", "Board X1", "System Board"},
        {"", "Maker Y\n", "Motherboard", "System Board"},
        {std::nullopt, "Maker Y\n", "Motherboard", "System Board"},
        {" \t\n", "Maker Y", "Motherboard", "System Board"},
        {"B\n", std::nullopt, "B", "System Board"},
        {nbsp + "Board" + ideographic + "\n", "\t Maker" + nbsp, "Board", "Maker"},
        {"X570 AORUS\n", "Gigabyte Technology Co., Ltd.\n", "X570 AORUS", "Gigabyte Technology Co., Ltd."},
        {"Bad \xff\xfe name\n", "Vendor \xc3\n", "Bad \xef\xbf\xbd\xef\xbf\xbd name", "Vendor \xef\xbf\xbd"},
        {std::string(5000, 'A'), "M", "Motherboard", "System Board"},
        {"P", std::string(5000, 'B'), "P", "System Board"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh tree so files written for one case never reach the next.
        TempTree t;
        t.mkdir("class/dmi/id");
        // A null optional leaves the file absent, which is a different case from an empty file.
        if (c.product) t.write("class/dmi/id/board_name", *c.product);
        if (c.maker) t.write("class/dmi/id/board_vendor", *c.maker);
        BoardIdentity id = read_board_identity(t.root().string());
        // Streaming the raw input names the failing case in the test output.
        EXPECT_EQ(id.product, c.want_product) << c.product.value_or("<none>");
        EXPECT_EQ(id.manufacturer, c.want_maker) << c.maker.value_or("<none>");
    }
}

TEST(BoardIdentity, NoDmiFolder) {
    TempTree t;
    // The root points at a directory that was never created, so no DMI file can be read.
    BoardIdentity id = read_board_identity(t.path("missing"));
    EXPECT_EQ(id.product, "Motherboard");
    EXPECT_EQ(id.manufacturer, "System Board");
}

}  // namespace
}  // namespace halvex::argb_hardware
