#pragma once
// Builds controller descriptions as an OpenRGB SDK server sends them (the reply payload of
// REQUEST_CONTROLLER_DATA), little-endian, strings as a u16 length counting a terminating NUL,
// then the bytes and the NUL. The layout is that of a protocol version from 0 to 4: version 1
// added the vendor, 3 the three brightness fields of a mode, 4 the segments of a zone.
#include <cstdint>
#include <string>
#include <vector>

namespace halvex::fake_openrgb {

struct ModeSpec {
    std::string name = "Direct";
    std::uint16_t colour_count = 0;
};

struct SegmentSpec {
    std::string name;
    std::uint32_t type = 0, start = 0, led_count = 0;
};

struct ZoneSpec {
    std::string name;
    std::uint32_t type = 1;  // linear
    std::uint32_t leds_min = 0, leds_max = 0, leds_count = 0;
    std::uint32_t matrix_height = 0, matrix_width = 0;  // a matrix when both are set
    std::vector<SegmentSpec> segments;

    ZoneSpec(std::string n = {}, std::uint32_t t = 1, std::uint32_t min = 0, std::uint32_t max = 0,
             std::uint32_t count = 0, std::uint32_t height = 0, std::uint32_t width = 0,
             std::vector<SegmentSpec> segs = {})
        : name(std::move(n)), type(t), leds_min(min), leds_max(max), leds_count(count), matrix_height(height),
          matrix_width(width), segments(std::move(segs)) {}
};

struct ControllerSpec {
    std::int32_t type = 0;  // 0 motherboard, 1 memory, 2 graphics card, 3 cooler, 4 LED strip, ...
    std::string name, vendor, description, version = "1.0", serial, location = "I2C: /dev/i2c-0";
    std::vector<ModeSpec> modes{ModeSpec{}};
    std::vector<ZoneSpec> zones;
    std::vector<std::string> led_names;
    std::uint16_t colour_count = 0;  // the closing colour list
};

inline void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

inline void put_string(std::string& out, const std::string& s) {
    put_u16(out, static_cast<std::uint16_t>(s.size() + 1));
    out += s;
    out.push_back('\0');
}

inline std::string describe_controller(const ControllerSpec& c, std::uint32_t protocol = 4) {
    std::string body;
    put_u32(body, static_cast<std::uint32_t>(c.type));
    put_string(body, c.name);
    if (protocol >= 1) put_string(body, c.vendor);
    for (const auto* s : {&c.description, &c.version, &c.serial, &c.location}) put_string(body, *s);
    put_u16(body, static_cast<std::uint16_t>(c.modes.size()));
    put_u32(body, 0);  // active mode
    for (const auto& m : c.modes) {
        put_string(body, m.name);
        // value, flags, speed min/max, brightness min/max, colours min/max, speed, brightness,
        // direction, colour mode: twelve u32; before version 3 without the three brightness ones
        for (int i = 0; i < 12; ++i) {
            const bool brightness = i == 4 || i == 5 || i == 9;
            if (protocol >= 3 || !brightness) put_u32(body, static_cast<std::uint32_t>(i));
        }
        put_u16(body, m.colour_count);
        for (int i = 0; i < m.colour_count; ++i) put_u32(body, 0x00FF00FFu);
    }
    put_u16(body, static_cast<std::uint16_t>(c.zones.size()));
    for (const auto& z : c.zones) {
        put_string(body, z.name);
        put_u32(body, z.type);
        put_u32(body, z.leds_min);
        put_u32(body, z.leds_max);
        put_u32(body, z.leds_count);
        if (z.matrix_height && z.matrix_width) {
            const std::uint32_t cells = z.matrix_height * z.matrix_width;
            put_u16(body, static_cast<std::uint16_t>(8 + 4 * cells));
            put_u32(body, z.matrix_height);
            put_u32(body, z.matrix_width);
            for (std::uint32_t i = 0; i < cells; ++i) put_u32(body, i);
        } else {
            put_u16(body, 0);
        }
        if (protocol < 4) continue;
        put_u16(body, static_cast<std::uint16_t>(z.segments.size()));
        for (const auto& s : z.segments) {
            put_string(body, s.name);
            put_u32(body, s.type);
            put_u32(body, s.start);
            put_u32(body, s.led_count);
        }
    }
    put_u16(body, static_cast<std::uint16_t>(c.led_names.size()));
    for (const auto& n : c.led_names) {
        put_string(body, n);
        put_u32(body, 0);
    }
    put_u16(body, c.colour_count);
    for (int i = 0; i < c.colour_count; ++i) put_u32(body, 0);
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(body.size() + 4));  // data_size counts itself
    return out + body;
}

}  // namespace halvex::fake_openrgb
