/*
 * Turns a parsed OpenRGB controller into an ArgbDevice record. The three openrgb_device_from
 * overloads chain, with each of the shorter ones supplying a fresh whole-scan budget. Callers that
 * pass the same references across a scan share the memory-module counter and the LED and zone
 * budgets. Memory controllers take the next ram-dimm number from that counter; all other
 * controllers are classified by device type. Zone and LED counts are capped per zone, per device
 * and across the scan before anything is built. LED names are taken from the server's flat list by
 * the declared counts, and a name is made up where one is missing.
 */
#include "argb_hardware/openrgb_device_records.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "argb_hardware/led_list_builders.hpp"
#include "argb_records/led_limits.hpp"

namespace halvex::argb_hardware {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbZone;

// Device type numbers as the server reports them; any other type is classified as a peripheral.
constexpr std::int32_t kMotherboard = 0, kMemory = 1, kGraphics = 2, kCooler = 3, kLedStrip = 4, kCase = 15,
                       kAccessory = 17;
constexpr std::uint32_t kMemoryLeds = 8;
// Room for " #" and the number of a made-up LED name (at most MAX_ZONE_LEDS).
constexpr std::size_t kLedNumberBytes = 6;
constexpr const char* kMemoryHeader = "SMBus / I2C Direct SPD Bus";
constexpr const char* kZoneBusHeader = "Hardware ARGB Zone Bus";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The number appears twice: n 2 gives "RGB Memory Module 2 (DIMM 2 • 8GB AG8GB32C16X4)".
std::string memory_module_name(std::uint32_t n) {
    const std::string k = std::to_string(n);
    return "RGB Memory Module " + k + " (DIMM " + k + " \u2022 8GB AG8GB32C16X4)";
}

ArgbZone zone_with_defaults() {
    ArgbZone zone;
    zone.channel_order = "RGB";
    return zone;
}

// The order of the tests decides: memory comes first, then the addressable tests, so a zone named
// "12V" that declares 3 LEDs is still 5v_argb; matching is case-insensitive and uses the declared
// count, not the capped one.
std::string zone_type_of(const std::string& name, std::uint32_t leds_count, bool memory) {
    if (memory) return "ram_leds";
    const std::string l = platform::ascii_lower(name);
    if (contains(l, "d_led") || contains(l, "argb") || leds_count >= 2) return "5v_argb";
    if (contains(l, "12v") || contains(l, "led_c")) return "12v_rgb";
    return "onboard";
}

ArgbZone dram_lightbar_zone() {
    ArgbZone zone = zone_with_defaults();
    zone.index = 0;
    zone.name = "DRAM Addressable Lightbar";
    zone.zone_type = "ram_leds";
    zone.led_count = zone.leds_min = zone.leds_max = kMemoryLeds;
    zone.is_resizable = false;
    push_dram_led_entries(0, kMemoryLeds, zone.leds);
    return zone;
}

// The zone-bus header is the default; only the motherboard and graphics cases replace it, and only
// those two get fixed ids instead of argb-dev-<index>.
void classify(ArgbDevice& d, std::int32_t type, std::uint32_t index) {
    const std::string numbered = "argb-dev-" + std::to_string(index);
    d.header_type = kZoneBusHeader;
    switch (type) {
        case kMotherboard:
            d.id = "mobo-controller", d.category = "motherboard", d.header_type = "Physical Motherboard Headers & Zone Bus";
            break;
        case kGraphics: d.id = "gpu-controller", d.category = "gpu", d.header_type = "PCIe Bus RGB Controller"; break;
        case kCooler: d.id = numbered, d.category = "cooler"; break;
        case kLedStrip: d.id = numbered, d.category = "ledstrip"; break;
        case kCase: d.id = numbered, d.category = "case"; break;
        case kAccessory: d.id = numbered, d.category = "accessory"; break;
        default: d.id = numbered, d.category = "peripheral"; break;
    }
}

}  // namespace

// Calling this alone gives a full scan budget that is thrown away afterwards; the next overload
// likewise gives a fresh zone budget.
ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& c, std::uint32_t index, std::uint32_t& memory_modules) {
    std::uint32_t leds_left = argb_records::MAX_TOTAL_LEDS;
    return openrgb_device_from(c, index, memory_modules, leds_left);
}

ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& c, std::uint32_t index, std::uint32_t& memory_modules,
                               std::uint32_t& leds_left) {
    std::uint32_t zones_left = argb_records::MAX_TOTAL_ZONES;
    return openrgb_device_from(c, index, memory_modules, leds_left, zones_left);
}

ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& c, std::uint32_t index, std::uint32_t& memory_modules,
                               std::uint32_t& leds_left, std::uint32_t& zones_left) {
    using argb_records::bounded_name;
    ArgbDevice d;
    const bool memory = c.device_type == kMemory;
    if (memory) {
        // The counter grows only for memory controllers, so they are numbered from 1 in the order
        // they are converted.
        const std::uint32_t n = ++memory_modules;
        d.id = "ram-dimm-" + std::to_string(n);
        d.name = memory_module_name(n);
        d.category = "dram";
        d.header_type = kMemoryHeader;
    } else {
        classify(d, c.device_type, index);
        d.name = c.name.empty() ? "Hardware Controller " + std::to_string(index)
                                : bounded_name(c.name, argb_records::MAX_NAME_BYTES);
    }
    // Vendor falls back to the description, then to a fixed label, then is bounded like the name.
    d.vendor = bounded_name(!c.vendor.empty() ? c.vendor : !c.description.empty() ? c.description : "OpenRGB Hardware Engine",
                            argb_records::MAX_NAME_BYTES);
    d.openrgb_index = index;
    d.server_identity = argb_records::ServerDeviceIdentity{
        c.device_type, bounded_name(c.name, argb_records::MAX_IDENTITY_TEXT_BYTES),
        bounded_name(c.description, argb_records::MAX_IDENTITY_TEXT_BYTES),
        bounded_name(c.version, argb_records::MAX_IDENTITY_TEXT_BYTES),
        bounded_name(c.serial, argb_records::MAX_IDENTITY_TEXT_BYTES),
        bounded_name(c.location, argb_records::MAX_IDENTITY_TEXT_BYTES)};
    // Like the LED counts, the zones are capped before anything is made for them: the device
    // keeps its first zones, as many as the device and the scan have room for.
    const std::size_t kept_zones =
        std::min<std::size_t>({c.zones.size(), argb_records::MAX_DEVICE_ZONES, zones_left});
    // kept_zones is at most zones_left, so this cannot wrap.
    zones_left -= static_cast<std::uint32_t>(kept_zones);
    d.openrgb_zone_leds.emplace();
    d.openrgb_zone_leds->reserve(kept_zones);
    d.zones.reserve(kept_zones);

    // Where the zone's LED names begin in the server's list, which runs across the zones by
    // the counts the server declares (a zone cut to the caps keeps the names of its first LEDs).
    std::uint64_t offset = 0;
    for (std::size_t j = 0; j < kept_zones; ++j) {
        const auto& info = c.zones[j];
        ArgbZone zone = zone_with_defaults();
        zone.index = static_cast<std::uint32_t>(j);
        zone.name = bounded_name(info.name, argb_records::MAX_NAME_BYTES);
        // The counts the server declares are capped before anything is made for them: per
        // zone, per device and across the scan.
        zone.led_count = std::min({memory && info.leds_count == 0 ? kMemoryLeds : info.leds_count,
                                   argb_records::MAX_ZONE_LEDS, argb_records::MAX_DEVICE_LEDS - d.led_count, leds_left});
        // The colours the server expects for the zone, as far as the zone holds them.
        d.openrgb_zone_leds->push_back(std::min(info.leds_count, zone.led_count));
        // A declared minimum of 0 becomes 1, and the maximum is raised to the kept count and to 1,
        // both capped; with 0, 0, 0 declared the zone is 1 to 1 LEDs. Resizability follows the
        // declared values, not the capped ones.
        zone.leds_min = std::min(info.leds_min == 0 ? 1u : info.leds_min, argb_records::MAX_ZONE_LEDS);
        zone.leds_max = std::min(std::max({info.leds_max, zone.led_count, 1u}), argb_records::MAX_ZONE_LEDS);
        zone.is_resizable = info.leds_max > info.leds_min;
        zone.zone_type = zone_type_of(info.name, info.leds_count, memory);
        zone.leds.reserve(zone.led_count);
        // The bounded zone name leaves kLedNumberBytes for " #" and the LED number that follows
        // it.
        const std::string made_up_prefix =
            bounded_name(zone.name, argb_records::MAX_LED_NAME_BYTES - kLedNumberBytes) + " #";
        for (std::uint32_t k = 0; k < zone.led_count; ++k) {
            const std::uint64_t at = offset + k;
            argb_records::ArgbLed led;
            led.index = k;
            // A missing or empty server name gives a made-up name numbered from 1, such as "Fans
            // #3" for k 2.
            if (at < c.led_names.size() && !c.led_names[at].empty())
                led.name = bounded_name(c.led_names[at], argb_records::MAX_LED_NAME_BYTES);
            else led.name = made_up_prefix + std::to_string(static_cast<std::uint64_t>(k) + 1);
            zone.leds.push_back(std::move(led));
        }
        // The offset moves by the declared count, not the kept one: if zone 0 declares 10 LEDs but
        // keeps 4, zone 1's names still begin at 10.
        offset += info.leds_count;
        // zone.led_count never exceeds leds_left or the device room left, so neither budget can
        // wrap.
        leds_left -= zone.led_count;
        d.led_count += zone.led_count;
        d.leds.insert(d.leds.end(), zone.leds.begin(), zone.leds.end());
        d.zones.push_back(std::move(zone));
    }
    if (d.zones.empty()) {
        if (memory) {
            // A memory module without zones shows the lightbar, while the scan has room for it
            // and its LEDs.
            if (zones_left == 0 || leds_left < kMemoryLeds) return d;
            --zones_left;
            d.zones.push_back(dram_lightbar_zone());
            d.led_count = kMemoryLeds;
            d.leds = d.zones.front().leds;
            leds_left -= kMemoryLeds;
        } else {
            // A non-memory device without zones gets one LED entry, while d.led_count stays 0 and
            // no scan budget is spent.
            push_led_entries(0, 1, d.leds);
        }
    }
    return d;
}

// A fixed ENE lightbar record at server index 1: it takes the next module number but draws on no
// LED or zone budget and has no server identity.
ArgbDevice made_up_second_memory_module(std::uint32_t& memory_modules) {
    ArgbDevice d;
    const std::uint32_t n = ++memory_modules;
    d.id = "ram-dimm-" + std::to_string(n);
    d.name = memory_module_name(n);
    d.category = "dram";
    d.vendor = "ENE";
    d.header_type = kMemoryHeader;
    d.openrgb_index = 1;
    d.led_count = kMemoryLeds;
    d.zones.push_back(dram_lightbar_zone());
    d.leds = d.zones.front().leds;
    return d;
}

}  // namespace halvex::argb_hardware
