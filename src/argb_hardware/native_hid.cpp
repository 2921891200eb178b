// The HID sender: one report at a time under HID_DEVICE, the cached controller reused, and
// a fresh enumeration and open when nothing is cached or the cached device stopped answering
// (an unplugged and replugged controller is picked up within the same call).
#include "argb_hardware/native_hid.hpp"

#include <algorithm>

#include "argb_hardware/openrgb_client.hpp"
#include "platform/recorded_hid_transport.hpp"

namespace halvex::argb_hardware {
namespace {

bool is_controller(const platform::HidDeviceInfo& d) {
    return d.vendor_id == HID_CONTROLLER_VENDOR_ID &&
           std::find(HID_CONTROLLER_PRODUCT_IDS.begin(), HID_CONTROLLER_PRODUCT_IDS.end(), d.product_id) !=
               HID_CONTROLLER_PRODUCT_IDS.end();
}

}  // namespace

std::optional<std::string> NativeHidEngine::send_native_hid_report(const HidReport& report) {
    auto device = HID_DEVICE.lock();
    return send_report_locked(device, report);
}

std::optional<std::string> NativeHidEngine::send_report_locked(DeviceLock& device, const HidReport& report) {
    if (device.poisoned()) return std::string(POISONED_LOCK_TEXT);
    if (*device) {
        if (!(*device)->send_feature_report(report)) return std::nullopt;
        device->reset();  // closes the stale device
    }
    auto listed = transport_->enumerate();
    if (auto* error = std::get_if<std::string>(&listed)) return HID_INIT_ERROR_PREFIX + *error;
    for (const auto& info : std::get<std::vector<platform::HidDeviceInfo>>(listed)) {
        if (!is_controller(info)) continue;
        auto opened = transport_->open_path(info.path);
        if (!opened) continue;
        auto result = opened->send_feature_report(report);
        // Kept even when this first send failed: the next report tries the same device. No
        // header of it has had its start report yet.
        *device = std::move(opened);
        HID_HEADER_INIT_FLAGS.store(0);
        return result;
    }
    return std::string(HID_NOT_FOUND_TEXT);
}

void NativeHidEngine::send_hid_zone_effect(std::uint8_t zone, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3,
                                           float brightness) {
    (void)send_native_hid_report(hid_zone_effect_report(zone, c1, c2, c3, brightness));
    (void)send_native_hid_report(hid_commit_report());
}

void NativeHidEngine::send_hid_led_stream(std::uint8_t header_code, std::span<const HidTriplet> colours) {
    const std::uint8_t flag = hid_header_flag(header_code);
    // Under one lock: a reopen that clears the flags cannot fall between the start report and
    // the setting of its flag.
    auto device = HID_DEVICE.lock();
    if ((HID_HEADER_INIT_FLAGS.load() & flag) == 0 && !send_report_locked(device, hid_stream_start_report()))
        HID_HEADER_INIT_FLAGS.fetch_or(flag);
    const std::size_t n = std::min(colours.size(), HID_HEADER_MAX_LEDS);
    std::uint16_t offset = 0;
    for (std::size_t pos = 0; pos < n; pos += HID_LEDS_PER_REPORT) {
        const auto chunk = colours.subspan(pos, std::min(n - pos, HID_LEDS_PER_REPORT));
        (void)send_report_locked(device, hid_led_stream_report(header_code, offset, chunk));
        offset = static_cast<std::uint16_t>(offset + 3 * chunk.size());
    }
}

NativeHidEngine& native_hid() {
    // Never destroyed: a lighting apply may still be sending on its own thread while the process
    // exits, and must not find the engine and its cached device torn down under it.
    static auto* const engine = new NativeHidEngine(platform::process_hid_transport());
    return *engine;
}

std::optional<std::string> send_native_hid_report(const HidReport& report) {
    return native_hid().send_native_hid_report(report);
}
void send_hid_zone_effect(std::uint8_t zone, std::uint8_t c1, std::uint8_t c2, std::uint8_t c3, float brightness) {
    native_hid().send_hid_zone_effect(zone, c1, c2, c3, brightness);
}
void send_hid_led_stream(std::uint8_t header_code, std::span<const HidTriplet> colours) {
    native_hid().send_hid_led_stream(header_code, colours);
}

}  // namespace halvex::argb_hardware
