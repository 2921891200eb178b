// The controller's 64-byte report layouts.
#include <algorithm>
#include <cmath>

#include "argb_hardware/native_hid.hpp"

namespace halvex::argb_hardware {

std::uint8_t hid_brightness_byte(float brightness) {
    // NaN passes through std::clamp unchanged, so it is mapped to 0 before the cast.
    if (std::isnan(brightness)) return 0;
    float b = brightness * 255.0f;
    b = std::clamp(b, 0.0f, 255.0f);
    // Truncates: 0.5 gives 127.5, stored as 127. Infinities clamp to 0 or 255.
    return static_cast<std::uint8_t>(b);
}

std::optional<HidBoardZone> hid_board_zone(std::uint32_t zone) {
    switch (zone) {
        case 0: return HidBoardZone{true, HID_HEADER_CODE_1};
        case 1: return HidBoardZone{true, HID_HEADER_CODE_2};
        case 2: return HidBoardZone{false, HID_ZONE_12V_HEADER};
        case 3: return HidBoardZone{false, HID_ZONE_ONBOARD};
        default: return std::nullopt;
    }
}

std::uint8_t hid_header_flag(std::uint8_t header_code) { return header_code == HID_HEADER_CODE_1 ? 1 : 2; }

HidReport hid_zone_effect_report(std::uint8_t zone, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3,
                                 float brightness) {
    HidReport r{};
    r[0] = HID_REPORT_ID;
    // The command byte is 0x20 plus the low four bits of zone; zone 3 gives 0x23.
    r[1] = static_cast<std::uint8_t>(0x20 + (zone & 0x0F));
    // Builds a one-hot zone mask, little-endian in bytes 2 to 5; zone 3 gives 08 00 00 00. The &
    // 0x1F keeps the shift below 32.
    const std::uint32_t mask = std::uint32_t{1} << (zone & 0x1F);
    r[2] = static_cast<std::uint8_t>(mask);
    r[3] = static_cast<std::uint8_t>(mask >> 8);
    r[4] = static_cast<std::uint8_t>(mask >> 16);
    r[5] = static_cast<std::uint8_t>(mask >> 24);
    r[7] = 0x01;
    r[8] = hid_brightness_byte(brightness);
    // Colours go in reverse argument order: c3 at byte 10, c1 at byte 12.
    r[10] = c3;
    r[11] = c2;
    r[12] = c1;
    return r;
}

namespace {

// A report whose only content after the report id is two command bytes.
HidReport command_report(std::uint8_t command, std::uint8_t argument) {
    HidReport r{};
    r[0] = HID_REPORT_ID;
    r[1] = command;
    r[2] = argument;
    return r;
}

}  // namespace

HidReport hid_commit_report() { return command_report(0x28, 0xFF); }

HidReport hid_stream_start_report() { return command_report(0x32, 0x03); }

HidReport hid_led_stream_report(std::uint8_t header_code, std::uint16_t byte_offset,
                                std::span<const HidTriplet> chunk) {
    HidReport r{};
    // Caps a chunk at 19 LEDs, so 5 header bytes plus 57 colour bytes fit the 64-byte report.
    const std::size_t leds = std::min(chunk.size(), HID_LEDS_PER_REPORT);
    r[0] = HID_REPORT_ID;
    r[1] = header_code;
    // A little-endian byte offset; send_hid_led_stream advances it by 3 per LED, so the second
    // chunk starts at 57.
    r[2] = static_cast<std::uint8_t>(byte_offset);
    r[3] = static_cast<std::uint8_t>(byte_offset >> 8);
    // Payload length in bytes, at most 57.
    r[4] = static_cast<std::uint8_t>(3 * leds);
    for (std::size_t i = 0; i < leds; ++i) std::copy(chunk[i].begin(), chunk[i].end(), r.begin() + 5 + 3 * i);
    return r;
}

}  // namespace halvex::argb_hardware
