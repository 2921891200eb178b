#pragma once
// What the lighting state holds at most, whatever an OpenRGB server declares or the page
// sends: LEDs and zones per device and in all, the length of the names it keeps and of the
// texts a command may set. Real hardware stays far below these (a long strip has a few
// hundred LEDs, a keyboard 100 to 150, a whole machine rarely a thousand; a device has a
// handful to a few dozen zones), so they never cut a real device; they keep a hostile or
// broken server's counts, or a caller's texts, from growing the program's memory, its copies
// of the state, every telemetry event (which carries the state) and the saved configuration
// without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::argb_records {

inline constexpr std::uint32_t MAX_ZONE_LEDS = 1024;
inline constexpr std::uint32_t MAX_DEVICE_LEDS = 2048;
inline constexpr std::uint32_t MAX_TOTAL_LEDS = 4096;
// Zones a server's device keeps, and the zones of all its devices together.
inline constexpr std::uint32_t MAX_DEVICE_ZONES = 128;
inline constexpr std::uint32_t MAX_TOTAL_ZONES = 512;
// Device, vendor and zone names; LED names (those the server gives and those made up).
inline constexpr std::size_t MAX_NAME_BYTES = 128;
inline constexpr std::size_t MAX_LED_NAME_BYTES = 64;
// Each text that identifies a device the server describes (name, description, version,
// serial, location), as the program keeps and saves it.
inline constexpr std::size_t MAX_IDENTITY_TEXT_BYTES = 128;
// Texts a command sets and the configuration file restores: a colour ("#" and six hex
// digits), an effect mode ("thermal_aura"), a wire order ("DEFAULT"); and the device ids and
// calibration targets a command names (every id the catalog makes is far shorter).
inline constexpr std::size_t MAX_COLOR_TEXT_BYTES = 32;
inline constexpr std::size_t MAX_MODE_TEXT_BYTES = 32;
inline constexpr std::size_t MAX_CHANNEL_ORDER_BYTES = 32;
inline constexpr std::size_t MAX_ID_TEXT_BYTES = 128;

// text cut to at most max_bytes, at a character boundary (text is UTF-8).
std::string bounded_name(std::string_view text, std::size_t max_bytes);

}  // namespace halvex::argb_records
