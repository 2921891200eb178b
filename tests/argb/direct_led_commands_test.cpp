// The direct LED commands (memory-module LEDs, one LED) and the calibration test colour
// with its 15 s hold, against recorded senders and, for the wire bytes, the real OpenRGB
// client on the fake SDK server and the real HID engine on a recording transport.
#include "argb/direct_led_commands.hpp"

#include <gtest/gtest.h>

#include "argb/argb_config_file.hpp"
#include "argb/argb_config_reader.hpp"
#include "argb/calibration_hold.hpp"
#include "argb/effect_engine_output.hpp"
#include "argb/lighting_setters.hpp"
#include "argb/thermal_color.hpp"
#include "argb_hardware/openrgb_device_records.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

std::vector<std::string> texts(std::initializer_list<const char*> t) { return {t.begin(), t.end()}; }

const std::vector<std::string> TEN = texts({"#010101", "#020202", "#030303", "#040404", "#050505", "#060606",
                                            "#070707", "#080808", "#090909", "#0A0A0A"});

// The catalog plus a motherboard served by the OpenRGB server (index 4, zones 0 and 1).
argb_hardware::HardwareScan scan_with_openrgb_board() {
    auto scan = catalog_scan();
    ArgbDevice board;
    board.id = "argb-dev-4";
    board.category = "motherboard";
    board.openrgb_index = 4;
    for (std::uint32_t z = 0; z < 2; ++z) {
        ArgbZone zone;
        zone.index = z;
        zone.led_count = 3;
        for (std::uint32_t i = 0; i < 3; ++i) zone.leds.push_back({i, "LED", "#000000"});
        board.zones.push_back(zone);
    }
    board.led_count = 6;
    scan.devices.push_back(board);
    return scan;
}

TEST(RamLedColors, TenColoursOnAModuleOfEightStoreEightAndSendTen) {
    WireRig rig;
    rig.build();
    rig.state().channel_order = "GRB";  // not used: the module's own order counts, "DEFAULT" sends R, G, B
    rig.state().devices[1].r_gain = 0.5f;
    const ArgbState s = apply_ram_led_colors(rig.statics, rig.services, "ram-dimm-1", TEN);
    EXPECT_FALSE(s.sync_all);
    const ArgbDevice& ram = s.devices[1];
    EXPECT_EQ(ram.mode, "custom");
    ASSERT_EQ(ram.zones[0].leds.size(), 8u);
    ASSERT_EQ(ram.leds.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ram.zones[0].leds[i].color, TEN[i]);
        EXPECT_EQ(ram.leds[i].color, TEN[i]);
    }
    EXPECT_EQ(s.devices[2].mode, "thermal_aura");  // the other module is untouched
    std::vector<ColorValue> sent;
    for (std::uint8_t i = 1; i <= 10; ++i) sent.push_back({static_cast<std::uint8_t>((i + 1) / 2), i, i});  // red × 0.5
    ASSERT_TRUE(rig.server.wait_for_packets(4));  // handshake, custom mode of 0, one update
    EXPECT_EQ(rig.colour_packets(), std::vector<std::string>{argb_hardware::build_update_leds(0, sent)});
    const std::string packet = rig.colour_packets().at(0);
    EXPECT_EQ(static_cast<unsigned char>(packet[16 + 4]) | (static_cast<unsigned char>(packet[16 + 5]) << 8), 10);
    ASSERT_EQ(rig.saves.size(), 1u);
    EXPECT_EQ(argb_records::argb_state_to_json(rig.saves[0]), argb_records::argb_state_to_json(s));
}

TEST(RamLedColors, UnknownDeviceOnlyClearsSyncAndSaves) {
    LightingRig rig;
    rig.build();
    const std::string before = argb_records::argb_state_to_json(rig.state());
    const ArgbState s = apply_ram_led_colors(rig.statics, rig.services, "ram-dimm-9", TEN);
    EXPECT_FALSE(s.sync_all);
    ArgbState expected = s;
    expected.sync_all = true;
    EXPECT_EQ(argb_records::argb_state_to_json(expected), before);
    EXPECT_EQ(rig.calls.take(), Lines{});
    EXPECT_EQ(rig.saves.size(), 1u);
    // A device without an OpenRGB index is only updated in the state.
    const ArgbState g = apply_ram_led_colors(rig.statics, rig.services, "gpu-controller", texts({"#123456"}));
    EXPECT_EQ(g.devices[3].leds[0].color, "#123456");
    EXPECT_EQ(rig.calls.take(), Lines{});
}

// A memory stick whose controller the server divides into a zone of 1 LED and one of 5, as
// OpenRGB's own memory controllers may, at controller 0.
argb_hardware::HardwareScan scan_with_two_zone_stick() {
    argb_hardware::OpenRgbControllerInfo stick;
    stick.device_type = 1;
    stick.name = "DIMM";
    stick.zones = {{"Logo", 0, 1, 1, 1}, {"Bar", 0, 5, 5, 5}};
    std::uint32_t modules = 0;
    argb_hardware::HardwareScan scan;
    scan.devices.push_back(argb_hardware::openrgb_device_from(stick, 0, modules));
    return scan;
}

// The colour texts of the stick's LEDs counted across its zones, and of its own list.
std::vector<std::string> zone_colors(const ArgbDevice& d) {
    std::vector<std::string> out;
    for (const auto& z : d.zones)
        for (const auto& led : z.leds) out.push_back(led.color);
    return out;
}
std::vector<std::string> own_colors(const ArgbDevice& d) {
    std::vector<std::string> out;
    for (const auto& led : d.leds) out.push_back(led.color);
    return out;
}

// A whole colour list on the stick is kept across both zones: what the command shows stays on
// the stick with every later output made from the state (a setter's push, an effect frame) and
// with the state read back from the saved configuration (a rescan's), and the zones' LEDs say
// what the device's own list says. Fewer colours than LEDs: the LEDs beyond keep the colour their
// zone showed (the thermal colour), a zone no colour reaches keeps its own mode.
TEST(RamLedColors, AListAcrossTwoZonesStaysOnEveryOutputAndInTheSavedConfiguration) {
    const struct {
        std::vector<std::string> colors;
        std::string shown;
        std::vector<std::string> zone_modes;
    } cases[] = {
        {texts({"#110000", "#220000", "#330000", "#440000", "#550000", "#660000"}),
         "110000*1 220000*1 330000*1 440000*1 550000*1 660000*1", {"custom", "custom"}},
        {texts({"#110000", "#220000", "#330000"}), "110000*1 220000*1 330000*1 00E6FF*3", {"custom", "custom"}},
        {texts({"#110000"}), "110000*1 00E6FF*5", {"custom", "thermal_aura"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        LightingRig rig(scan_with_two_zone_stick());
        rig.build();
        const ArgbState s = apply_ram_led_colors(rig.statics, rig.services, "ram-dimm-1", c.colors);
        const ArgbDevice& stick = s.devices[0];
        ASSERT_EQ(stick.zones.size(), 2u);
        EXPECT_EQ(zone_colors(stick), own_colors(stick));
        EXPECT_EQ(std::vector<std::string>({stick.zones[0].mode, stick.zones[1].mode}), c.zone_modes);
        const Lines shown{"openrgb 0: " + c.shown};
        EXPECT_EQ(rig.calls.take(), shown) << "the command";

        push_state_to_hardware(rig.statics, rig.services, s);
        EXPECT_EQ(rig.calls.take(), shown) << "a setter's push";
        send_effect_frame(s, FrameValues{}, recording_output(rig.calls), OutputSink::OpenRgb);
        EXPECT_EQ(rig.calls.take(), shown) << "an effect frame";

        ArgbState read_back;
        read_back.devices = scan_with_two_zone_stick().devices;
        apply_argb_persistent_config(build_persistent_config(s), read_back);
        EXPECT_EQ(zone_colors(read_back.devices[0]), zone_colors(stick));
        EXPECT_EQ(own_colors(read_back.devices[0]), own_colors(stick));
        send_device_as_pushed(recording_output(rig.calls), read_back, read_back.devices[0], nullptr);
        EXPECT_EQ(rig.calls.take(), shown) << "the state read back";
    }
}

TEST(SingleLed, OpenRgbDeviceSendsItsLedsAndStoresUpperCase) {
    LightingRig rig(scan_with_openrgb_board());
    rig.build();
    const ArgbState s = apply_single_led(rig.statics, rig.services, "ram-dimm-2", std::nullopt, 2, "#ff0000");
    EXPECT_FALSE(s.sync_all);
    EXPECT_EQ(s.devices[2].mode, "custom");
    EXPECT_EQ(s.devices[2].zones[0].leds[2].color, "#FF0000");
    EXPECT_EQ(s.devices[2].leds[2].color, "#FF0000");
    EXPECT_EQ(rig.calls.take(), Lines{"openrgb 1: 00E6FF*2 FF0000*1 00E6FF*5"});
    // An LED beyond the zone stores nothing, and the colours still go out.
    apply_single_led(rig.statics, rig.services, "ram-dimm-2", 0, 99, "#00FF00");
    EXPECT_EQ(rig.calls.take(), Lines{"openrgb 1: 00E6FF*2 FF0000*1 00E6FF*5"});
    // A motherboard on the OpenRGB server: only its zone, with the zone's own order; the LEDs
    // not set keep the thermal colour the zone showed.
    rig.state().devices[4].zones[1].channel_order = "GRB";
    const ArgbState b = apply_single_led(rig.statics, rig.services, "argb-dev-4", 1, 0, "#FF8000");
    EXPECT_EQ(b.devices[4].leds.size(), 6u);  // the device's list: the zones' LEDs, in order
    EXPECT_EQ(b.devices[4].leds[3].color, "#FF8000");
    EXPECT_EQ(b.devices[4].leds[4].color, "#00E6FF");
    EXPECT_EQ(b.devices[4].zones[1].mode, "custom");
    EXPECT_EQ(rig.calls.take(), Lines{"openrgb 4 zone 1: 80FF00*1 E600FF*2"});
    EXPECT_EQ(rig.saves.size(), 3u);
}

// Over USB HID the header goes out LED by LED as the state holds it: the one LED in its colour,
// the others in the thermal colour the header showed.
TEST(SingleLed, MotherboardOverHidSendsTheHeaderAsTheStateHoldsIt) {
    WireRig rig;
    rig.build();
    rig.state().devices[0].zones[1].channel_order = "GRB";  // the zone's own order
    const ArgbState s = apply_single_led(rig.statics, rig.services, "mobo-controller", 1, 4, "#ff8000");
    EXPECT_EQ(s.devices[0].zones[1].leds[4].color, "#FF8000");
    EXPECT_EQ(s.devices[0].zones[1].leds[3].color, "#00E6FF");
    Bytes first{0xCC, 0x59, 0x00, 0x00, 57};
    for (int i = 0; i < 19; ++i) {
        if (i == 4) first.insert(first.end(), {0x80, 0xFF, 0x00});
        else first.insert(first.end(), {0xE6, 0x00, 0xFF});
    }
    first.resize(64, 0);
    Bytes second{0xCC, 0x59, 57, 0x00, 15};
    for (int i = 0; i < 5; ++i) second.insert(second.end(), {0xE6, 0x00, 0xFF});
    second.resize(64, 0);
    EXPECT_EQ(rig.hid.take(), (std::vector<Bytes>{report({0xCC, 0x32, 0x03}), first, second}));
    EXPECT_TRUE(rig.colour_packets().empty());
}

TEST(SingleLed, MotherboardZoneCodesAndUnknownMoboIds) {
    LightingRig rig;
    rig.build();
    rig.state().channel_order = "BGR";
    apply_single_led(rig.statics, rig.services, "mobo-controller", 3, 0, "#102030");
    apply_single_led(rig.statics, rig.services, "mobo-controller", 2, 0, "#102030");
    apply_single_led(rig.statics, rig.services, "mobo-controller", 0, 0, "#102030");
    apply_single_led(rig.statics, rig.services, "mobo-controller", 5, 0, "#102030");
    apply_single_led(rig.statics, rig.services, "mobo-gigabyte", 3, 0, "#102030");  // no such device: global order
    apply_single_led(rig.statics, rig.services, "nothing-here", 0, 0, "#102030");
    EXPECT_EQ(rig.calls.take(), (Lines{"effect 0: 102030 @1.00", "effect 3: 102030 @1.00", "stream 58: 102030*1 00E6FF*23",
                                       "effect 0: 302010 @1.00"}));
    EXPECT_EQ(rig.saves.size(), 6u);
    EXPECT_FALSE(rig.state().sync_all);
}

TEST(CalibrationSignal, TargetsAndWhatEachSends) {
    struct Case {
        std::string target;
        Lines want;
    };
    const std::string mobo_black = "stream 58: 000000*24";
    const std::vector<Case> cases = {
        {"global", {"openrgb 0: 112233*8", "openrgb 1: 112233*8", "stream 58: 112233*24", "stream 59: 112233*24",
                    "effect 3: 112233 @1.00", "effect 0: 112233 @1.00"}},
        {"", {"openrgb 0: 112233*8", "openrgb 1: 112233*8", "stream 58: 112233*24", "stream 59: 112233*24",
              "effect 3: 112233 @1.00", "effect 0: 112233 @1.00"}},
        {"mobo-zone-2", {"openrgb 0: 000000*8", "openrgb 1: 000000*8", mobo_black, "stream 59: 000000*24",
                         "effect 3: 112233 @1.00", "effect 0: 000000 @0.00"}},
        {"mobo-zone-+0", {"openrgb 0: 000000*8", "openrgb 1: 000000*8", "stream 58: 112233*24",
                          "stream 59: 000000*24", "effect 3: 000000 @0.00", "effect 0: 000000 @0.00"}},
        {"mobo-zone-7", {"openrgb 0: 000000*8", "openrgb 1: 000000*8"}},
        {"mobo-zone-x", {}},
        {"ram-dimm-1", {"openrgb 0: 112233*8", "openrgb 1: 112233*8"}},
        {"ram-dimm-2", {"openrgb 0: 112233*8", "openrgb 1: 112233*8"}},  // any "ram" is the memory test
        {"mobo-controller", {"openrgb 0: 000000*8", "openrgb 1: 000000*8", mobo_black, "stream 59: 000000*24",
                             "effect 3: 000000 @0.00", "effect 0: 000000 @0.00"}},
    };
    for (const auto& c : cases) {
        LightingRig rig;
        rig.build();
        rig.state().channel_order = "GRB";  // raw: no order, no gains
        rig.state().r_gain = 0.5f;
        rig.state().devices[1].channel_order = "BGR";
        rig.state().devices[1].is_enabled = false;  // not consulted
        send_calibration_test_signal(rig.statics, rig.services, c.target, "#112233");
        EXPECT_EQ(rig.calls.take(), c.want) << c.target;
        EXPECT_TRUE(calibration_hold_active(rig.statics, rig.services)) << c.target;
        EXPECT_TRUE(rig.saves.empty());
    }
}

TEST(CalibrationSignal, MemoryModulesFromIndexTwoAndMotherboardOnOpenRgb) {
    auto scan = scan_with_openrgb_board();
    ArgbDevice extra;
    extra.id = "ram-dimm-3";
    extra.category = "dram";
    extra.openrgb_index = 2;
    extra.led_count = 12;
    scan.devices.push_back(extra);
    LightingRig rig(scan);
    rig.build();
    send_calibration_test_signal(rig.statics, rig.services, "RAM", "#112233");  // no "ram": a device id
    EXPECT_EQ(rig.calls.take(), (Lines{"openrgb 0: 000000*8", "openrgb 1: 000000*8", "openrgb 4: 000000*6",
                                       "openrgb 2: 000000*12"}));  // the motherboard is on OpenRGB: no HID
    send_calibration_test_signal(rig.statics, rig.services, "my-ram", "#112233");
    EXPECT_EQ(rig.calls.take(), (Lines{"openrgb 0: 112233*8", "openrgb 1: 112233*8", "openrgb 2: 112233*12"}));
    send_calibration_test_signal(rig.statics, rig.services, "mobo-zone-1", "#112233");
    EXPECT_EQ(rig.calls.take(), (Lines{"openrgb 0: 000000*8", "openrgb 1: 000000*8",
                                       "openrgb 4: 000000*3 112233*3", "openrgb 2: 000000*12"}));
}

TEST(CalibrationSignal, BeforeTheStateExistsOnlyTheHoldIsSet) {
    LightingRig rig;
    int scans = 0;
    rig.services.scan_lighting_hardware = [&] {
        ++scans;
        return catalog_scan();
    };
    send_calibration_test_signal(rig.statics, rig.services, "global", "#FFFFFF");
    EXPECT_EQ(rig.calls.take(), Lines{});
    EXPECT_EQ(scans, 0);
    EXPECT_FALSE(rig.statics.ARGB_STATE.lock()->has_value());
    EXPECT_TRUE(calibration_hold_active(rig.statics, rig.services));
}

TEST(CalibrationSignal, ExactBytesToTheMotherboardAndTheMemoryModules) {
    WireRig rig;
    rig.build();
    send_calibration_test_signal(rig.statics, rig.services, "mobo-zone-3", "#A0B0C0");
    const ColorValue black{0, 0, 0};
    const std::vector<Bytes> got = rig.hid.take();
    EXPECT_EQ(got, board_reports(black, black, black, 0.0f, {0xA0, 0xB0, 0xC0}, 1.0f));
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(Bytes(got[8].begin(), got[8].begin() + 13),
              (Bytes{0xCC, 0x20, 0x01, 0, 0, 0, 0, 0x01, 0xFF, 0, 0xC0, 0xB0, 0xA0}));
    EXPECT_EQ(Bytes(got[6].begin(), got[6].begin() + 13),
              (Bytes{0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0}));

    send_calibration_test_signal(rig.statics, rig.services, "ram-dimm-2", "#A0B0C0");
    ASSERT_TRUE(rig.wait_for_colour_packets(4));
    const std::vector<ColorValue> blacks(8, black), colours(8, {0xA0, 0xB0, 0xC0});
    EXPECT_EQ(rig.colour_packets(),
              (std::vector<std::string>{argb_hardware::build_update_leds(0, blacks), argb_hardware::build_update_leds(1, blacks),
                                        argb_hardware::build_update_leds(0, colours), argb_hardware::build_update_leds(1, colours)}));
}

// For 15 s after a test the thermal update and the central apply send nothing; the direct
// LED commands still send; a setter ends the hold and its push goes out.
TEST(CalibrationSignal, HoldBlocksThermalAndCentralApplyForFifteenSeconds) {
    LightingRig rig;
    rig.build();
    send_calibration_test_signal(rig.statics, rig.services, "global", "#FFFFFF");
    rig.calls.take();
    rig.thermal_cycle(45.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    push_state_to_hardware(rig.statics, rig.services, rig.state());
    EXPECT_EQ(rig.calls.take(), Lines{});
    apply_single_led(rig.statics, rig.services, "ram-dimm-1", 0, 0, "#010203");  // sends, hold stays
    EXPECT_EQ(rig.calls.take().size(), 1u);
    rig.now += std::chrono::milliseconds(14999);
    rig.thermal_cycle(57.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), Lines{});
    rig.now += std::chrono::milliseconds(1);
    rig.thermal_cycle(65.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_FALSE(rig.calls.take().empty());

    send_calibration_test_signal(rig.statics, rig.services, "global", "#FFFFFF");
    rig.calls.take();
    apply_global_config(rig.statics, rig.services, true, "static", "#FF0000", 1.0f, 5);
    EXPECT_FALSE(rig.statics.CALIBRATION_TEST_HOLD.lock()->has_value());
    EXPECT_EQ(rig.calls.take(), (Lines{"stream 58: FF0000*24", "stream 59: FF0000*24", "effect 3: FF0000 @1.00",
                                       "effect 0: FF0000 @1.00", "openrgb 0: FF0000*8", "openrgb 1: FF0000*8"}));
}

// A hold that ends by its deadline has the state pushed then, with the thermal colour that
// changed during it; a hold still ahead (a later test restarted it) or one a setter ended
// (the setter pushed) is not ended again.
TEST(CalibrationSignal, AHoldEndingByItsDeadlineSendsTheStateWithWhatChangedDuringIt) {
    LightingRig rig;
    rig.build();
    send_calibration_test_signal(rig.statics, rig.services, "ram-dimm-1", "#FFFFFF");
    rig.calls.take();
    rig.thermal_cycle(57.0f);  // stored, not sent
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), Lines{});

    rig.now += std::chrono::seconds(10);
    send_calibration_test_signal(rig.statics, rig.services, "ram-dimm-2", "#FFFFFF");  // a later test
    rig.calls.take();
    rig.now += std::chrono::seconds(5);
    end_passed_calibration_hold(rig.statics, rig.services);  // the first test's 15 s: still held
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), Lines{});

    rig.now += std::chrono::seconds(10);
    end_passed_calibration_hold(rig.statics, rig.services);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), (Lines{"stream 58: 7FB87F*24", "stream 59: 7FB87F*24", "effect 3: 7FB87F @1.00",
                                       "effect 0: 7FB87F @1.00", "openrgb 0: 7FB87F*8", "openrgb 1: 7FB87F*8"}));

    send_calibration_test_signal(rig.statics, rig.services, "global", "#FFFFFF");
    apply_global_config(rig.statics, rig.services, true, "static", "#FF0000", 1.0f, 5);
    rig.calls.take();
    rig.now += std::chrono::seconds(15);
    end_passed_calibration_hold(rig.statics, rig.services);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), Lines{});
}

}  // namespace
}  // namespace halvex::argb
