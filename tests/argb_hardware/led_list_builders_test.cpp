// The LED-list builders: names, indexes and colours, and empty ranges.
#include "argb_hardware/led_list_builders.hpp"

#include <gtest/gtest.h>

namespace halvex::argb_hardware {
namespace {

using Builder = void (*)(std::uint32_t, std::uint32_t, std::vector<ArgbLed>&);

// Each builder appends one entry per index in [first, end), naming it by index + 1 but storing the
// index itself, so push_dram_led_entries(2, 4) adds indexes 2 and 3 named #3 and #4. An empty
// range (5..5) and a reversed one (6..2) add nothing.
TEST(LedListBuilders, EachBuilderNamesFromKPlusOne) {
    struct Case {
        Builder build;
        std::uint32_t first, end;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {push_dram_led_entries, 2, 4, {"LED #3 (Top \u2192 Bottom)", "LED #4 (Top \u2192 Bottom)"}},
        {push_led_entries, 0, 2, {"LED #1", "LED #2"}},
        {push_d_led1_entries, 9, 11, {"D_LED1 #10", "D_LED1 #11"}},
        {push_d_led2_entries, 0, 1, {"D_LED2 #1"}},
        {push_aura_led_entries, 7, 8, {"Aura LED #8"}},
        {push_mobo_led_entries, 55, 57, {"Mobo LED #56", "Mobo LED #57"}},
        {push_d_led1_entries, 5, 5, {}},
        {push_d_led1_entries, 6, 2, {}},
    };
    for (const auto& c : cases) {
        std::vector<ArgbLed> leds = {ArgbLed{99, "kept", "#123456"}};
        c.build(c.first, c.end, leds);
        ASSERT_EQ(leds.size(), 1 + c.names.size()) << c.first << ".." << c.end;
        EXPECT_EQ(leds[0].name, "kept");  // appended, never replaced
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(leds[1 + i].name, c.names[i]);
            EXPECT_EQ(leds[1 + i].index, c.first + i);
            // Every builder gives the same colour, whatever kind of LED it names.
            EXPECT_EQ(leds[1 + i].color, "#00E6FF");
        }
    }
}

// The range 0..24 covers one 24-LED header: indexes 0 to 23, names #1 to #24.
TEST(LedListBuilders, FullHeaderRange) {
    std::vector<ArgbLed> leds;
    push_d_led1_entries(0, 24, leds);
    ASSERT_EQ(leds.size(), 24u);
    EXPECT_EQ(leds.front().name, "D_LED1 #1");
    EXPECT_EQ(leds.front().index, 0u);
    EXPECT_EQ(leds.back().name, "D_LED1 #24");
    EXPECT_EQ(leds.back().index, 23u);
}

// With first = UINT32_MAX - 1, exactly one entry is made, and its name uses first + 1 =
// 4294967295, the largest uint32 value, so the number in the name does not wrap to 0.
TEST(LedListBuilders, LargestNumbersHaveNoOverflow) {
    std::vector<ArgbLed> leds;
    push_led_entries(UINT32_MAX - 1, UINT32_MAX, leds);
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].name, "LED #4294967295");
}

}  // namespace
}  // namespace halvex::argb_hardware
