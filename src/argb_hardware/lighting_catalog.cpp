/*
 * Builds the lighting catalog from the scan's identity data. It makes up motherboard,
 * memory-module and GPU devices through made_up_device and made_up_zone, and merges them with any
 * devices an OpenRGB server reported. Without a server, the catalog is the board, then one device
 * per module, then the GPU. With a server, its devices are kept in order, and a made-up device is
 * added only for a kind the server did not cover. give_unique_ids then renames any clashing ids.
 */
#include "argb_hardware/lighting_catalog.hpp"

#include <set>
#include <utility>

#include "argb_hardware/led_list_builders.hpp"
#include "argb_records/device_kind.hpp"

namespace halvex::argb_hardware {
namespace {

using argb_records::ArgbLed;
using argb_records::ArgbZone;

// LED count of the second module, added when the server reported exactly one memory device; that
// module's own led_count is not used there.
constexpr std::uint32_t kSecondDramLeds = 8;

// The values every made-up zone shares; the caller fills the rest.
argb_records::ArgbZone made_up_zone(std::uint32_t index, std::string name, std::string zone_type, std::uint32_t led_count,
                      std::uint32_t leds_min, std::uint32_t leds_max, bool resizable, std::vector<argb_records::ArgbLed> leds) {
    argb_records::ArgbZone z;
    z.index = index;
    z.name = std::move(name);
    z.zone_type = std::move(zone_type);
    z.led_count = led_count;
    z.leds_min = leds_min;
    z.leds_max = leds_max;
    z.is_resizable = resizable;
    // Every made-up zone is "RGB", while made-up devices carry "DEFAULT" at device level.
    z.channel_order = "RGB";
    z.leds = std::move(leds);
    return z;
}

// The values every made-up device shares.
argb_records::ArgbDevice made_up_device(std::string id, std::string name, std::string category, std::string vendor,
                          std::string header_type) {
    argb_records::ArgbDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.category = std::move(category);
    d.vendor = std::move(vendor);
    d.header_type = std::move(header_type);
    d.channel_order = "DEFAULT";
    return d;
}

argb_records::ArgbDevice dram_device(std::uint32_t k, const std::string& name, std::uint32_t led_count) {
    std::vector<argb_records::ArgbLed> leds;
    // The same list goes into the single zone as a copy and then into the device by move, so zone
    // and device hold identical LEDs 0..led_count-1.
    push_dram_led_entries(0, led_count, leds);
    // Ids are 1-based: module k = 0 becomes "ram-dimm-1", while openrgb_index keeps the 0-based k.
    argb_records::ArgbDevice d = made_up_device("ram-dimm-" + std::to_string(static_cast<std::uint64_t>(k) + 1), name, "dram",
                                  "Physical SPD Bus RGB Module", "SMBus / I2C Direct SPD Bus");
    d.openrgb_index = k;
    d.led_count = led_count;
    // led_count is both minimum and maximum with resizing off, so the lightbar length is fixed.
    d.zones.push_back(made_up_zone(0, "DRAM Addressable Lightbar", "ram_leds", led_count, led_count, led_count, false,
                                   leds));
    d.leds = std::move(leds);
    return d;
}

// A device whose id an earlier device already has gets the id with "-2", "-3", ... added (the
// first keeps its own), so that every command, colour and saved setting reaches one device.
void give_unique_ids(std::vector<argb_records::ArgbDevice>& devices) {
    std::set<std::string> taken;
    for (auto& d : devices) {
        // insert's second is false when the id is already taken; the first holder always keeps its
        // id.
        if (taken.insert(d.id).second) continue;
        for (std::uint64_t n = 2;; ++n) {
            // Counts up until a suffix is free. For example, ids a, a, a-2 become a, a-2, a-2-2:
            // the second a takes a-2 before the third device is reached.
            std::string id = d.id + "-" + std::to_string(n);
            if (taken.insert(id).second) {
                d.id = std::move(id);
                break;
            }
        }
    }
}

}  // namespace

argb_records::ArgbDevice build_motherboard_lighting_device(const std::string& product, const std::string& manufacturer) {
    argb_records::ArgbDevice d = made_up_device("mobo-controller", product + " ARGB Controller", "motherboard", manufacturer,
                                  "Physical Motherboard Headers & Zone Bus");
    std::vector<argb_records::ArgbLed> header1, header2, header12v, onboard;
    // Headers 1 and 2 get 24 LEDs each, named D_LED1 #1..#24 and D_LED2 #1..#24 within their own
    // zones.
    push_d_led1_entries(0, 24, header1);
    push_d_led2_entries(0, 24, header2);
    argb_records::ArgbLed single;
    single.index = 0;
    single.name = "12V Header";
    header12v.push_back(std::move(single));
    push_aura_led_entries(0, 8, onboard);
    // The two 5 V zones start at 24 LEDs and can be resized between 1 and 120. The 12 V and
    // onboard zones are fixed at 1 and 8.
    d.zones.push_back(made_up_zone(0, "5V Addressable Header 1 (D_LED1 Bottom)", "5v_argb", 24, 1, 120, true,
                                   std::move(header1)));
    d.zones.push_back(made_up_zone(1, "5V Addressable Header 2 (D_LED2 Top)", "5v_argb", 24, 1, 120, true,
                                   std::move(header2)));
    d.zones.push_back(made_up_zone(2, "12V Analog RGB Header (RGB_HEADER1)", "12v_rgb", 1, 1, 1, false,
                                   std::move(header12v)));
    d.zones.push_back(made_up_zone(3, "Motherboard Onboard Lighting (IO Armor & Trace)", "onboard", 8, 8, 8, false,
                                   std::move(onboard)));
    std::uint32_t total = 0;
    // Sums the zone counts: 24 + 24 + 1 + 8 = 57. The device-level list therefore runs Mobo LED
    // #1..#57 with indices 0..56, separately from the per-zone names.
    for (const auto& z : d.zones) total += z.led_count;
    push_mobo_led_entries(0, total, d.leds);
    d.led_count = total;
    return d;
}

std::vector<argb_records::ArgbDevice> build_dram_lighting_devices(const std::vector<RamModule>& modules) {
    std::vector<argb_records::ArgbDevice> devices;
    devices.reserve(modules.size());
    // k is narrowed to 32 bits to fit openrgb_index.
    for (std::size_t k = 0; k < modules.size(); ++k)
        devices.push_back(dram_device(static_cast<std::uint32_t>(k), modules[k].name, modules[k].led_count));
    return devices;
}

argb_records::ArgbDevice build_gpu_lighting_device(const std::string& gpu_name) {
    argb_records::ArgbDevice d = made_up_device("gpu-controller", gpu_name, "gpu", "PCIe Graphics Bus", "PCIe Bus RGB Controller");
    argb_records::ArgbLed led;
    led.index = 0;
    led.name = "GPU LED";
    d.led_count = 1;
    d.zones.push_back(made_up_zone(0, "GPU Logo & Lightbar", "single", 1, 1, 1, false, {led}));
    d.leds.push_back(std::move(led));
    return d;
}

HardwareScan build_lighting_catalog(const BoardIdentity& board, const std::vector<RamModule>& modules,
                                    const std::string& gpu_name, std::optional<std::vector<argb_records::ArgbDevice>> openrgb) {
    HardwareScan scan;
    scan.motherboard_name = board.product;
    scan.gpu_name = gpu_name;
    // With no server, the catalog is the three made-up kinds in a fixed order, and the module
    // count is the list's size.
    if (!openrgb) {
        scan.devices.push_back(build_motherboard_lighting_device(board.product, board.manufacturer));
        for (auto& d : build_dram_lighting_devices(modules)) scan.devices.push_back(std::move(d));
        scan.ram_modules_count = modules.size();
        scan.devices.push_back(build_gpu_lighting_device(gpu_name));
        return scan;
    }

    bool gpu_found = false, board_found = false;
    std::uint64_t dram = 0;
    // The controllers the server described: a made-up memory module never shares one.
    std::set<std::uint32_t> described;
    for (const auto& d : *openrgb) {
        // Records every controller index the server used, so a made-up module with the same index
        // is not added beside it.
        if (d.openrgb_index) described.insert(*d.openrgb_index);
        // A server GPU or board replaces the scanned name; if the server reports several, the last
        // one in the list wins.
        switch (argb_records::device_kind(d)) {
            case argb_records::DeviceKind::Gpu:
                scan.gpu_name = d.name;
                gpu_found = true;
                break;
            case argb_records::DeviceKind::Board:
                scan.motherboard_name = d.name;
                board_found = true;
                break;
            case argb_records::DeviceKind::Memory: ++dram; break;
            case argb_records::DeviceKind::Peripheral: break;
        }
    }
    // The made-up board is added only when the server reported no board, and it goes ahead of
    // every server device.
    if (!board_found) scan.devices.push_back(build_motherboard_lighting_device(board.product, board.manufacturer));
    for (auto& d : *openrgb) scan.devices.push_back(std::move(d));
    if (dram == 0) {
        for (auto& d : build_dram_lighting_devices(modules)) {
            // Made-up modules keep their list index as openrgb_index, so module k is dropped when
            // controller k is taken. For example, a server whose only device is a keyboard at
            // index 0, plus two scanned modules, adds only ram-dimm-2.
            if (described.count(*d.openrgb_index)) continue;
            scan.devices.push_back(std::move(d));
            ++dram;
        }
    } else if (dram == 1 && modules.size() >= 2 && !described.count(1)) {
        scan.devices.push_back(dram_device(1, modules[1].name, kSecondDramLeds));
        dram = 2;
    }
    if (!gpu_found) scan.devices.push_back(build_gpu_lighting_device(gpu_name));
    // The count is the server's modules plus the made-up ones actually added.
    scan.ram_modules_count = dram;
    // Runs last so the ids of server and made-up devices are checked together.
    give_unique_ids(scan.devices);
    return scan;
}

}  // namespace halvex::argb_hardware
