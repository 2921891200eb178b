/*
 * Parses an OpenRGB controller-data payload by moving one bounds-checked Reader cursor from byte 8
 * onward. It reads the header texts, skips the modes, reads the zones (passing over each matrix
 * and segment list), then collects the LED names. A skip that would overrun parks the cursor one
 * past the end, so every later fits() fails and the parse stops at the next check without reading.
 * read_openrgb_string reads every text field, so the cursor only moves by whole, checked strings.
 */
#include "argb_hardware/openrgb_description.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <cctype>

#include "argb_hardware/openrgb_protocol.hpp"
#include "argb_hardware/unicode_trim.hpp"
#include "platform/utf8_lossy.hpp"

namespace halvex::argb_hardware {
namespace {

// A cursor over the payload. It may be moved past the end by a skip; nothing then fits.
class Reader {
public:
    explicit Reader(std::span<const unsigned char> payload, std::size_t at) : p_(payload), at_(at) {}

    // at_ <= p_.size() comes first because a parked cursor sits at size + 1, where size - at_
    // would wrap; with size 10 and at_ 11, fits(0) is false.
    bool fits(std::uint64_t n) const { return at_ <= p_.size() && p_.size() - at_ >= n; }
    // Reads without checking: each caller tests fits() for these bytes first.
    std::uint16_t u16() {
        auto v = read_u16(p_.data() + at_);
        at_ += 2;
        return v;
    }
    std::uint32_t u32() {
        auto v = read_u32(p_.data() + at_);
        at_ += 4;
        return v;
    }
    // Moves on by n bytes, stopping just past the end when n runs beyond it.
    void skip(std::uint64_t n) { at_ = fits(n) ? at_ + static_cast<std::size_t>(n) : p_.size() + 1; }
    std::string text() { return read_openrgb_string(p_, at_); }

private:
    std::span<const unsigned char> p_;
    std::size_t at_;
};

// A mode's u32 fields: twelve, of which three (brightness min, max and value) came with
// protocol version 3.
std::uint64_t mode_fixed_bytes(std::uint32_t protocol_version) { return protocol_version >= 3 ? 48 : 36; }

// Each mode is a name, the fixed u32 fields, a u16 colour count and four bytes per colour; an
// early return leaves the cursor where that mode's bytes ran short.
void skip_modes(Reader& r, std::uint16_t count, std::uint32_t protocol_version) {
    const std::uint64_t fixed = mode_fixed_bytes(protocol_version);
    for (std::uint16_t m = 0; m < count; ++m) {
        (void)r.text();
        if (!r.fits(fixed)) return;
        r.skip(fixed);
        if (!r.fits(2)) return;
        // The colour count is read only after fits(2); with 65535 colours the skip is 262140
        // bytes, parked if fewer remain.
        r.skip(4ull * r.u16());
    }
}

// Reads one zone; nothing when the zone list ends here.
std::optional<OpenRgbZoneInfo> read_zone(Reader& r, std::uint32_t protocol_version) {
    OpenRgbZoneInfo zone;
    zone.name = r.text();
    if (!r.fits(16)) return std::nullopt;
    zone.zone_type = r.u32();
    zone.leds_min = r.u32();
    zone.leds_max = r.u32();
    zone.leds_count = r.u32();
    if (!r.fits(2)) return std::nullopt;
    // A non-zero u16 here announces a matrix of height and width u32s followed by 4 bytes per
    // cell.
    if (r.u16() != 0 && r.fits(8)) {
        const std::uint64_t height = r.u32();
        const std::uint64_t width = r.u32();
        // If 4 * height * width would overflow 64 bits, the skip is made as large as possible
        // instead, which parks the cursor; with both sides 2^32 - 1, width exceeds (UINT64_MAX /
        // 4) / height and the cursor is parked.
        if (height && width > (UINT64_MAX / 4) / height) r.skip(UINT64_MAX);
        else r.skip(4 * height * width);
    }
    if (!r.fits(0)) return std::nullopt;     // the matrix ran past the end
    if (protocol_version < 4) return zone;  // no segments before version 4
    if (!r.fits(2)) return std::nullopt;
    const std::uint16_t segments = r.u16();
    for (std::uint16_t s = 0; s < segments; ++s) {
        (void)r.text();
        if (!r.fits(12)) {
            r.skip(UINT64_MAX);  // a segment cut short ends the description here
            break;
        }
        r.skip(12);
    }
    return zone;
}

}  // namespace

// The length is tested against zero before n - 1u, so a zero length cannot wrap to 65535; the last
// of the n bytes is dropped without checking that it is a NUL.
std::string read_openrgb_string(std::span<const unsigned char> payload, std::size_t& cursor) {
    if (cursor > payload.size() || payload.size() - cursor < 2) return {};
    const std::uint16_t n = read_u16(payload.data() + cursor);
    cursor += 2;
    if (n == 0 || payload.size() - cursor < n) return {};
    std::string_view bytes(reinterpret_cast<const char*>(payload.data() + cursor), n - 1u);
    cursor += n;
    return std::string(trim_unicode_space(platform::utf8_lossy(bytes)));
}

ParsedDescription parse_openrgb_description(std::span<const unsigned char> payload, std::uint32_t protocol_version) {
    ParsedDescription parsed;
    // A payload under 8 bytes gives no controller and memory_hint false.
    if (payload.size() < 8) return parsed;
    OpenRgbControllerInfo info;
    info.device_type = static_cast<std::int32_t>(read_u32(payload.data() + 4));
    Reader r(payload, 8);
    info.name = r.text();
    if (protocol_version >= 1) info.vendor = r.text();
    info.description = r.text();
    info.version = r.text();
    info.serial = r.text();
    info.location = r.text();
    // Set before any count is checked, so a description cut short after its texts still reports
    // the hint.
    parsed.memory_hint = info.device_type == 1 || platform::ascii_lower(info.name).find("dram") != std::string::npos;

    // Six bytes: the u16 mode count and the u32 active mode that follows it.
    if (!r.fits(6)) return parsed;
    const std::uint16_t modes = r.u16();
    r.skip(4);  // active mode
    skip_modes(r, modes, protocol_version);

    if (!r.fits(2)) return parsed;
    const std::uint16_t zones = r.u16();
    for (std::uint16_t z = 0; z < zones; ++z) {
        auto zone = read_zone(r, protocol_version);
        // A zone cut short ends the list; the zones read before it are kept.
        if (!zone) break;
        info.zones.push_back(std::move(*zone));
    }

    // The LED list is optional: without it the controller still comes back with no LED names, and
    // a name missing its 4-byte value is dropped.
    if (r.fits(2)) {
        const std::uint16_t leds = r.u16();
        for (std::uint16_t l = 0; l < leds; ++l) {
            std::string name = r.text();
            if (!r.fits(4)) break;
            r.skip(4);
            info.led_names.push_back(std::move(name));
        }
    }
    parsed.controller = std::move(info);
    return parsed;
}

}  // namespace halvex::argb_hardware
