#include "argb_hardware/openrgb_device_records.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "argb_hardware/led_list_builders.hpp"

namespace halvex::argb_hardware {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbZone;

constexpr std::int32_t kMotherboard = 0, kMemory = 1, kGraphics = 2, kCooler = 3, kLedStrip = 4, kCase = 15,
                       kAccessory = 17;
constexpr std::uint32_t kMemoryLeds = 8;
// A device never gets more LEDs than one colour packet can carry, whatever counts a server
// reports: a hostile description cannot make the catalog grow without bound.
constexpr std::uint32_t kMaxDeviceLeds = 65535;
constexpr const char* kMemoryHeader = "SMBus / I2C Direct SPD Bus";
constexpr const char* kZoneBusHeader = "Hardware ARGB Zone Bus";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string memory_module_name(std::uint32_t n) {
    const std::string k = std::to_string(n);
    return "RGB Memory Module " + k + " (DIMM " + k + " \u2022 8GB AG8GB32C16X4)";
}

ArgbZone zone_with_defaults() {
    ArgbZone zone;
    zone.channel_order = "RGB";
    return zone;
}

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

ArgbDevice openrgb_device_from(const OpenRgbControllerInfo& c, std::uint32_t index, std::uint32_t& memory_modules) {
    ArgbDevice d;
    const bool memory = c.device_type == kMemory;
    if (memory) {
        const std::uint32_t n = ++memory_modules;
        d.id = "ram-dimm-" + std::to_string(n);
        d.name = memory_module_name(n);
        d.category = "dram";
        d.header_type = kMemoryHeader;
    } else {
        classify(d, c.device_type, index);
        d.name = c.name.empty() ? "Hardware Controller " + std::to_string(index) : c.name;
    }
    d.vendor = !c.vendor.empty() ? c.vendor : !c.description.empty() ? c.description : "OpenRGB Hardware Engine";
    d.openrgb_index = index;
    d.openrgb_zone_leds.emplace();
    d.openrgb_zone_leds->reserve(c.zones.size());

    std::uint64_t offset = 0;
    for (std::size_t j = 0; j < c.zones.size(); ++j) {
        const auto& info = c.zones[j];
        d.openrgb_zone_leds->push_back(info.leds_count);
        ArgbZone zone = zone_with_defaults();
        zone.index = static_cast<std::uint32_t>(j);
        zone.name = info.name;
        zone.led_count = std::min(memory && info.leds_count == 0 ? kMemoryLeds : info.leds_count,
                                  kMaxDeviceLeds - d.led_count);
        zone.leds_min = info.leds_min == 0 ? 1 : info.leds_min;
        zone.leds_max = std::max({info.leds_max, zone.led_count, 1u});
        zone.is_resizable = info.leds_max > info.leds_min;
        zone.zone_type = zone_type_of(info.name, info.leds_count, memory);
        zone.leds.reserve(zone.led_count);
        for (std::uint32_t k = 0; k < zone.led_count; ++k) {
            const std::uint64_t at = offset + k;
            argb_records::ArgbLed led;
            led.index = k;
            if (at < c.led_names.size() && !c.led_names[at].empty()) led.name = c.led_names[at];
            else led.name = info.name + " #" + std::to_string(static_cast<std::uint64_t>(k) + 1);
            zone.leds.push_back(std::move(led));
        }
        offset += zone.led_count;
        d.led_count += zone.led_count;
        d.leds.insert(d.leds.end(), zone.leds.begin(), zone.leds.end());
        d.zones.push_back(std::move(zone));
    }
    if (d.zones.empty()) {
        if (memory) {
            d.zones.push_back(dram_lightbar_zone());
            d.led_count = kMemoryLeds;
            d.leds = d.zones.front().leds;
        } else {
            push_led_entries(0, 1, d.leds);
        }
    }
    return d;
}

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
