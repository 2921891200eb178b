#pragma once
// The motherboard lighting controller driven directly over USB HID: one cached open device
// that every 64-byte feature report goes through, and the builders of the zone effect and
// the per-LED stream reports.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/guarded.hpp"
#include "platform/hid_transport.hpp"

namespace halvex::argb_hardware {

inline constexpr std::uint16_t HID_CONTROLLER_VENDOR_ID = 0x048D;
inline constexpr std::array<std::uint16_t, 3> HID_CONTROLLER_PRODUCT_IDS{0x5702, 0x8297, 0x5711};
inline constexpr std::size_t HID_REPORT_SIZE = 64;
inline constexpr std::uint8_t HID_REPORT_ID = 0xCC;
inline constexpr std::uint8_t HID_HEADER_CODE_1 = 0x58;
inline constexpr std::uint8_t HID_HEADER_CODE_2 = 0x59;
// The controller zones the zone effect reports address: the 12 V header and the onboard LEDs.
inline constexpr std::uint8_t HID_ZONE_12V_HEADER = 3;
inline constexpr std::uint8_t HID_ZONE_ONBOARD = 0;
inline constexpr std::size_t HID_LEDS_PER_REPORT = 19;
// The most LEDs an addressable header carries; a longer colour list is cut to it.
inline constexpr std::size_t HID_HEADER_MAX_LEDS = 120;

inline constexpr const char* HID_NOT_FOUND_TEXT = "Gigabyte IT5702 USB HID device not found";
inline constexpr const char* HID_INIT_ERROR_PREFIX = "HIDAPI init error: ";

using HidReport = std::array<std::uint8_t, HID_REPORT_SIZE>;
using HidTriplet = std::array<std::uint8_t, 3>;

// Where zone n of the motherboard lighting device goes on the controller: zones 0 and 1 are the
// LED streams of headers HID_HEADER_CODE_1 and HID_HEADER_CODE_2, zone 2 the zone effect of
// HID_ZONE_12V_HEADER, zone 3 that of HID_ZONE_ONBOARD; no other zone reaches it.
struct HidBoardZone {
    bool led_stream = false;  // else a zone effect
    std::uint8_t code = 0;    // the header code, or the controller zone
};
inline constexpr std::uint32_t HID_BOARD_ZONES = 4;
std::optional<HidBoardZone> hid_board_zone(std::uint32_t zone);

// Report layouts, shared by every caller that talks to the controller.
HidReport hid_zone_effect_report(std::uint8_t zone, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3,
                                 float brightness);
HidReport hid_commit_report();
HidReport hid_stream_start_report();
// One chunk (at most 19 LEDs) of a header's stream starting at byte_offset.
HidReport hid_led_stream_report(std::uint8_t header_code, std::uint16_t byte_offset,
                                std::span<const HidTriplet> chunk);
// brightness × 255 clamped to 0..255 and truncated; not a number gives 0.
std::uint8_t hid_brightness_byte(float brightness);
// The HID_HEADER_INIT_FLAGS bit of a header code: 1 for 0x58, 2 for any other.
std::uint8_t hid_header_flag(std::uint8_t header_code);

class NativeHidEngine {
public:
    explicit NativeHidEngine(platform::HidTransport& transport) : transport_(&transport) {}

    // The open controller; filled by the first successful open, replaced after a failed send.
    platform::Guarded<std::unique_ptr<platform::HidConnection>> HID_DEVICE;
    // Bit 1: the 0x58 header's start report went through to the controller open now; bit 2: the
    // other header's. Set only by a start report that was sent, cleared (under HID_DEVICE) when
    // another open replaces the controller: a controller unplugged or busy at the first start
    // report, or plugged in again, gets its start report before its next stream.
    std::atomic<std::uint8_t> HID_HEADER_INIT_FLAGS{0};

    // Nothing on success, else the error text.
    std::optional<std::string> send_native_hid_report(const HidReport& report);
    // The zone effect report, then the commit report; failures are dropped.
    void send_hid_zone_effect(std::uint8_t zone, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3, float brightness);
    // The header's start report until one went through to the open controller, then its LEDs
    // 19 per report; failures dropped. The stream's reports go out together.
    void send_hid_led_stream(std::uint8_t header_code, std::span<const HidTriplet> colours);

private:
    using DeviceLock = platform::Guarded<std::unique_ptr<platform::HidConnection>>::Lock;
    std::optional<std::string> send_report_locked(DeviceLock& device, const HidReport& report);

    platform::HidTransport* transport_;
};

// The process instance, on hidapi.
NativeHidEngine& native_hid();

std::optional<std::string> send_native_hid_report(const HidReport& report);
void send_hid_zone_effect(std::uint8_t zone, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3, float brightness);
void send_hid_led_stream(std::uint8_t header_code, std::span<const HidTriplet> colours);

}  // namespace halvex::argb_hardware
