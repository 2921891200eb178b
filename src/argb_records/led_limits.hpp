#pragma once
// What the lighting state holds at most, whatever an OpenRGB server declares: LEDs per zone,
// per device and in all, and the length of the names it keeps. Real hardware stays far
// below these (a long strip has a few hundred LEDs, a keyboard 100 to 150, a whole machine
// rarely a thousand), so they never cut a real device; they keep a hostile or broken
// server's counts from growing the program's memory, its copies of the state and every
// telemetry event (which carries the state) without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::argb_records {

inline constexpr std::uint32_t MAX_ZONE_LEDS = 1024;
inline constexpr std::uint32_t MAX_DEVICE_LEDS = 2048;
inline constexpr std::uint32_t MAX_TOTAL_LEDS = 4096;
// Device, vendor and zone names; LED names (those the server gives and those made up).
inline constexpr std::size_t MAX_NAME_BYTES = 128;
inline constexpr std::size_t MAX_LED_NAME_BYTES = 64;

// text cut to at most max_bytes, at a character boundary (text is UTF-8).
std::string bounded_name(std::string_view text, std::size_t max_bytes);

}  // namespace halvex::argb_records
