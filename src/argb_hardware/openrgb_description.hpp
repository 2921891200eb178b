#pragma once
// Reading a controller description as the OpenRGB server sends it, in the layout of the
// protocol version both sides speak (0 to 4). Every length and count is checked against the
// bytes left before it is used: a damaged or hostile description never makes the reader look
// past its end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvex::argb_hardware {

struct OpenRgbZoneInfo {
    std::string name;
    std::uint32_t zone_type = 0;
    std::uint32_t leds_min = 0;
    std::uint32_t leds_max = 0;
    std::uint32_t leds_count = 0;
};

struct OpenRgbControllerInfo {
    std::int32_t device_type = 0;
    std::string name, vendor, description, version, serial, location;
    std::vector<OpenRgbZoneInfo> zones;
    std::vector<std::string> led_names;
};

struct ParsedDescription {
    // Set for a memory controller, or a name containing "dram", even when no device follows.
    bool memory_hint = false;
    // Nothing when the description is too short for its mode count or zone count.
    std::optional<OpenRgbControllerInfo> controller;
};

// A u16 length (counting a NUL) and that many bytes at cursor: the text without the NUL, as
// UTF-8 with invalid sequences replaced, trimmed of white space. A length of 0 or one that
// runs past the payload gives the empty text and leaves the cursor just after the length;
// fewer than 2 bytes left give the empty text and leave the cursor where it was.
std::string read_openrgb_string(std::span<const unsigned char> payload, std::size_t& cursor);

// The payload of a controller-data reply (at least 8 bytes: data size, device type), laid out
// for protocol_version: the vendor comes from version 1 on, the three brightness fields of a
// mode from 3 on, the segments of a zone from 4 on.
ParsedDescription parse_openrgb_description(std::span<const unsigned char> payload,
                                            std::uint32_t protocol_version = 4);

}  // namespace halvex::argb_hardware
