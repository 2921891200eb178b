/*
 * Builds the byte buffers for the OpenRGB SDK requests this program sends, and decodes received
 * headers. Each builder calls packet, which reserves room and writes the 16-byte header with the
 * payload size the builder states. The builder then appends exactly that many payload bytes. Every
 * integer goes on the wire little-endian.
 */
#include "argb_hardware/openrgb_protocol.hpp"

#include <algorithm>

namespace halvex::argb_hardware {
namespace {

// Each colour takes four bytes on the wire: red, green, blue and a zero pad byte. So n colours add
// 4*n bytes, which the payload sizes below count on.
void append_colours(std::string& out, std::span<const RgbTriple> colours) {
    for (const auto& c : colours) {
        out.push_back(static_cast<char>(c[0]));
        out.push_back(static_cast<char>(c[1]));
        out.push_back(static_cast<char>(c[2]));
        out.push_back('\0');
    }
}

// The header announces payload_size, so the caller must append exactly that many bytes after it.
// Otherwise the server reads the next packet's bytes as part of this one.
std::string packet(std::uint32_t device_index, std::uint32_t id, std::uint32_t payload_size) {
    std::string out;
    out.reserve(OPENRGB_HEADER_SIZE + payload_size);
    append_header(out, {device_index, id, payload_size});
    return out;
}

}  // namespace

void append_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void append_u32(std::string& out, std::uint32_t v) {
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void append_header(std::string& out, const OpenRgbPacketHeader& h) {
    out += "ORGB";
    append_u32(out, h.device_index);
    append_u32(out, h.packet_id);
    append_u32(out, h.payload_size);
}

// p must point at two readable bytes, taken low byte first.
std::uint16_t read_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t read_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool has_openrgb_magic(const unsigned char (&bytes)[OPENRGB_HEADER_SIZE]) {
    return bytes[0] == 'O' && bytes[1] == 'R' && bytes[2] == 'G' && bytes[3] == 'B';
}

// The three fields follow the four magic bytes, at offsets 4, 8 and 12; the magic itself is not
// read here.
OpenRgbPacketHeader parse_header(const unsigned char (&b)[OPENRGB_HEADER_SIZE]) {
    return {read_u32(b + 4), read_u32(b + 8), read_u32(b + 12)};
}

std::string build_request_protocol_version() {
    // The 4-byte payload is this client's protocol version.
    auto out = packet(0, openrgb_packet::REQUEST_PROTOCOL_VERSION, 4);
    append_u32(out, OPENRGB_PROTOCOL_VERSION);
    return out;
}

std::string build_request_controller_count() { return packet(0, openrgb_packet::REQUEST_CONTROLLER_COUNT, 0); }

std::string build_request_controller_data(std::uint32_t controller_index) {
    // The controller index travels in the header's device field, and the payload is the protocol
    // version.
    auto out = packet(controller_index, openrgb_packet::REQUEST_CONTROLLER_DATA, 4);
    append_u32(out, OPENRGB_PROTOCOL_VERSION);
    return out;
}

std::string build_resize_zone(std::uint32_t device_index, std::uint32_t zone_index, std::uint32_t led_count) {
    auto out = packet(device_index, openrgb_packet::RGBCONTROLLER_RESIZEZONE, 8);
    append_u32(out, zone_index);
    append_u32(out, led_count);
    return out;
}

std::string build_set_custom_mode(std::uint32_t device_index) {
    return packet(device_index, openrgb_packet::RGBCONTROLLER_SETCUSTOMMODE, 0);
}

std::string build_update_leds(std::uint32_t device_index, std::span<const RgbTriple> colours) {
    if (colours.empty()) return {};
    // Clamping to 65535 keeps the count inside the u16 field written below, so the cast there
    // cannot truncate.
    colours = colours.first(std::min(colours.size(), OPENRGB_MAX_COLOURS));
    const auto c = static_cast<std::uint32_t>(colours.size());
    // The payload holds a u32 repeat of its own size, a u16 count and 4 bytes per colour. For
    // example, 3 colours give 4+2+12 = 18 = 4*3+6.
    const std::uint32_t payload = 4 * c + 6;
    auto out = packet(device_index, openrgb_packet::RGBCONTROLLER_UPDATELEDS, payload);
    append_u32(out, payload);
    append_u16(out, static_cast<std::uint16_t>(c));
    append_colours(out, colours);
    return out;
}

std::string build_update_zone_leds(std::uint32_t device_index, std::uint32_t zone_index,
                                   std::span<const RgbTriple> colours) {
    if (colours.empty()) return {};
    colours = colours.first(std::min(colours.size(), OPENRGB_MAX_COLOURS));
    const auto c = static_cast<std::uint32_t>(colours.size());
    // This adds a 4-byte zone index to the layout of build_update_leds. For example, 3 colours
    // give 4+4+2+12 = 22 = 4*3+10.
    const std::uint32_t payload = 4 * c + 10;
    auto out = packet(device_index, openrgb_packet::RGBCONTROLLER_UPDATEZONELEDS, payload);
    append_u32(out, payload);
    append_u32(out, zone_index);
    append_u16(out, static_cast<std::uint16_t>(c));
    append_colours(out, colours);
    return out;
}

}  // namespace halvex::argb_hardware
