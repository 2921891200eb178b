#pragma once
// The LED-list builders that name the LEDs of the catalog's devices and of the OpenRGB
// devices. Each appends one LED for every k from `first` up to `end` - 1: index k, the
// builder's name with k + 1, colour "#00E6FF". Nothing is appended when end <= first.
#include <cstdint>
#include <vector>

#include "argb/argb_state_records.hpp"

namespace halvex::argb_hardware {

using argb::ArgbLed;

void push_dram_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds);  // "LED #k (Top → Bottom)"
void push_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds);       // "LED #k"
void push_d_led1_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds);    // "D_LED1 #k"
void push_d_led2_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds);    // "D_LED2 #k"
void push_aura_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds);  // "Aura LED #k"
void push_mobo_led_entries(std::uint32_t first, std::uint32_t end, std::vector<ArgbLed>& leds);  // "Mobo LED #k"

}  // namespace halvex::argb_hardware
