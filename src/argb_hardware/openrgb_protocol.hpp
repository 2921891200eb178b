#pragma once
// The OpenRGB SDK wire format: the 16-byte little-endian header in front of every packet
// ("ORGB", device index, packet id, payload size) and the packets this program sends, each
// built whole into one buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvex::argb_hardware {

inline constexpr const char* OPENRGB_SERVER_HOST = "127.0.0.1";
inline constexpr std::uint16_t OPENRGB_DEFAULT_PORT = 6742;
inline constexpr std::uint32_t OPENRGB_PROTOCOL_VERSION = 4;
// The client name and its terminating NUL: 21 bytes on the wire.
inline constexpr std::string_view OPENRGB_CLIENT_NAME{"Halvex Native Engine\0", 21};
inline constexpr std::size_t OPENRGB_HEADER_SIZE = 16;
// One packet carries at most this many colours: the count field is 16 bits wide.
inline constexpr std::size_t OPENRGB_MAX_COLOURS = 65535;

namespace openrgb_packet {
inline constexpr std::uint32_t REQUEST_CONTROLLER_COUNT = 0;
inline constexpr std::uint32_t REQUEST_CONTROLLER_DATA = 1;
inline constexpr std::uint32_t REQUEST_PROTOCOL_VERSION = 40;
inline constexpr std::uint32_t SET_CLIENT_NAME = 50;
inline constexpr std::uint32_t RGBCONTROLLER_RESIZEZONE = 1000;
inline constexpr std::uint32_t RGBCONTROLLER_UPDATELEDS = 1050;
inline constexpr std::uint32_t RGBCONTROLLER_UPDATEZONELEDS = 1051;
inline constexpr std::uint32_t RGBCONTROLLER_SETCUSTOMMODE = 1100;
}  // namespace openrgb_packet

struct OpenRgbPacketHeader {
    std::uint32_t device_index = 0;
    std::uint32_t packet_id = 0;
    std::uint32_t payload_size = 0;
};

// One LED colour: red, green, blue.
using RgbTriple = std::array<std::uint8_t, 3>;

void append_u16(std::string& out, std::uint16_t value);
void append_u32(std::string& out, std::uint32_t value);
void append_header(std::string& out, const OpenRgbPacketHeader& header);
std::uint16_t read_u16(const unsigned char* p);
std::uint32_t read_u32(const unsigned char* p);
// The fields of a received header; the magic is not checked (replies are read by size only).
OpenRgbPacketHeader parse_header(const unsigned char (&bytes)[OPENRGB_HEADER_SIZE]);
// Whether a received header starts with the magic "ORGB": whatever does not, is not the SDK.
bool has_openrgb_magic(const unsigned char (&bytes)[OPENRGB_HEADER_SIZE]);

std::string build_request_protocol_version();
std::string build_request_controller_count();
std::string build_request_controller_data(std::uint32_t controller_index);
std::string build_resize_zone(std::uint32_t device_index, std::uint32_t zone_index, std::uint32_t led_count);
std::string build_set_custom_mode(std::uint32_t device_index);
// Colours in list order; at most OPENRGB_MAX_COLOURS are taken. An empty list builds nothing
// (an empty buffer): a packet must carry exactly the colours its count announces.
std::string build_update_leds(std::uint32_t device_index, std::span<const RgbTriple> colours);
std::string build_update_zone_leds(std::uint32_t device_index, std::uint32_t zone_index,
                                   std::span<const RgbTriple> colours);

}  // namespace halvex::argb_hardware
