/*
 * Holds the loop shared by every LED-list builder. push_named appends one ArgbLed for each index k
 * in [first, end), named before + (k+1) + after. Each public builder only fixes that prefix and
 * suffix. The vector is appended to, so new entries follow whatever it already holds.
 */
#include "argb_hardware/led_list_builders.hpp"

#include <string>
#include <string_view>

namespace halvex::argb_hardware {
namespace {

void push_named(std::string_view before, std::string_view after, std::uint32_t first, std::uint32_t end,
                std::vector<ArgbLed>& leds) {
    if (end <= first) return;
    // Reserves the whole range up front; end > first here, so the subtraction cannot wrap.
    leds.reserve(leds.size() + (end - first));
    for (std::uint32_t k = first; k < end; ++k) {
        ArgbLed led;
        led.index = k;
        led.name.reserve(before.size() + after.size() + 10);
        // Widening to 64 bits lets k = UINT32_MAX print 4294967296 instead of wrapping to 0. For
        // example, k = 0 with "D_LED1 #" gives "D_LED1 #1".
        led.name.append(before).append(std::to_string(static_cast<std::uint64_t>(k) + 1)).append(after);
        leds.push_back(std::move(led));
    }
}

}  // namespace

void push_dram_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds) {
    push_named("LED #", " (Top \u2192 Bottom)", first, end, leds);
}
void push_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds) {
    push_named("LED #", "", first, end, leds);
}
void push_d_led1_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds) {
    push_named("D_LED1 #", "", first, end, leds);
}
void push_d_led2_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds) {
    push_named("D_LED2 #", "", first, end, leds);
}
void push_aura_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds) {
    push_named("Aura LED #", "", first, end, leds);
}
void push_mobo_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds) {
    push_named("Mobo LED #", "", first, end, leds);
}

}  // namespace halvex::argb_hardware
