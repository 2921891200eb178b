// One animated frame on its way out: which devices and zones are sent, how many colours
// each OpenRGB update carries, and which HID reports go out, recorded by fake senders.
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "argb/effect_engine_output.hpp"
#include "argb/effect_engine_renderers.hpp"
#include "argb_hardware/native_hid.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbState;
using argb_records::ArgbZone;
using argb_hardware::HidReport;

struct OutputRecorder {
    struct Update {
        std::uint32_t index;
        std::vector<ColorValue> colours;
    };
    std::vector<Update> updates;
    std::vector<HidReport> reports;
    // The controller engine on a transport that records every report it sends.
    struct Capture final : platform::HidTransport {
        explicit Capture(std::vector<HidReport>* r) : reports(r) {}
        std::vector<HidReport>* reports;
        struct Conn final : platform::HidConnection {
            std::vector<HidReport>* reports;
            explicit Conn(std::vector<HidReport>* r) : reports(r) {}
            std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
                HidReport r{};
                std::copy_n(data.begin(), std::min(data.size(), r.size()), r.begin());
                reports->push_back(r);
                return std::nullopt;
            }
        };
        platform::HidEnumeration enumerate() override {
            return std::vector<platform::HidDeviceInfo>{{0x048D, 0x5702, "/dev/hidraw9"}};
        }
        std::unique_ptr<platform::HidConnection> open_path(const std::string&) override {
            return std::make_unique<Conn>(reports);
        }
    } capture{&reports};
    argb_hardware::NativeHidEngine hid{capture};
    EffectSenders senders() {
        EffectSenders s;
        s.openrgb_update_leds = [this](std::uint32_t i, std::span<const ColorValue> c) {
            updates.push_back({i, {c.begin(), c.end()}});
        };
        s.send_native_hid_report = [this](const HidReport& r) { (void)hid.send_native_hid_report(r); };
        s.send_hid_led_stream = [this](std::uint8_t code, std::span<const ColorValue> c) { hid.send_hid_led_stream(code, c); };
        return s;
    }
    // The report kinds in order: "start", "stream58@offset/leds", "effect<zone>", "commit".
    std::vector<std::string> report_kinds() const {
        std::vector<std::string> out;
        for (const auto& r : reports) {
            if (r[1] == 0x32) out.push_back("start");
            else if (r[1] == 0x28) out.push_back("commit");
            else if (r[1] == 0x58 || r[1] == 0x59)
                out.push_back((r[1] == 0x58 ? "stream58@" : "stream59@") + std::to_string(r[2] | (r[3] << 8)) + "/" +
                              std::to_string(r[4] / 3));
            else out.push_back("effect" + std::to_string(r[1] - 0x20));
        }
        return out;
    }
};

ArgbZone zone(std::uint32_t index, std::uint32_t leds, bool enabled, const std::string& mode = "rainbow_wave") {
    ArgbZone z;
    z.index = index;
    z.led_count = leds;
    z.is_enabled = enabled;
    z.mode = mode;
    z.target_color = "#FF0000";
    return z;
}

ArgbDevice motherboard(std::optional<std::uint32_t> openrgb_index, std::vector<ArgbZone> zones) {
    ArgbDevice d;
    d.id = "mobo-controller";
    d.category = "motherboard";
    d.mode = "rainbow_wave";
    d.openrgb_index = openrgb_index;
    d.zones = std::move(zones);
    return d;
}

ArgbDevice other(const std::string& id, std::optional<std::uint32_t> index, std::uint32_t leds, const std::string& mode,
                 const std::string& colour = "#00FF00") {
    ArgbDevice d;
    d.id = id;
    d.category = "gpu";
    d.openrgb_index = index;
    d.led_count = leds;
    d.mode = mode;
    d.target_color = colour;
    return d;
}

ArgbState unsynced(std::vector<ArgbDevice> devices) {
    ArgbState s;
    s.sync_all = false;
    s.devices = std::move(devices);
    return s;
}

const FrameValues kHueZero = frame_values(0.0);

TEST(EffectFrameOutput, MotherboardOverOpenRgbSendsEnabledZonesRenderedAndDisabledOnesBlack) {
    OutputRecorder rec;
    // 24 LEDs enabled, 0 LEDs enabled, 8 LEDs disabled: 24 + 0 + 8 colours.
    send_effect_frame(unsynced({motherboard(4, {zone(0, 24, true), zone(1, 0, true), zone(2, 8, false)})}), kHueZero,
                      rec.senders());
    ASSERT_EQ(rec.updates.size(), 1u);
    EXPECT_EQ(rec.updates[0].index, 4u);
    const auto& c = rec.updates[0].colours;
    ASSERT_EQ(c.size(), 32u);
    EXPECT_EQ(c[0], (ColorValue{255, 0, 0}));
    EXPECT_EQ(c[5], (ColorValue{255, 255, 0}));
    EXPECT_EQ(c[10], (ColorValue{0, 255, 0}));
    for (std::size_t i = 24; i < 32; ++i) EXPECT_EQ(c[i], (ColorValue{0, 0, 0})) << i;
    // A disabled zone of 0 LEDs still takes one black place; the count restarts in each zone.
    OutputRecorder rec2;
    send_effect_frame(unsynced({motherboard(0, {zone(0, 0, false), zone(1, 6, true), zone(2, 6, true)})}), kHueZero,
                      rec2.senders());
    ASSERT_EQ(rec2.updates.size(), 1u);
    ASSERT_EQ(rec2.updates[0].colours.size(), 13u);
    EXPECT_EQ(rec2.updates[0].colours[0], (ColorValue{0, 0, 0}));
    EXPECT_EQ(rec2.updates[0].colours[1], (ColorValue{255, 0, 0}));
    EXPECT_EQ(rec2.updates[0].colours[7], (ColorValue{255, 0, 0}));
    EXPECT_TRUE(rec2.reports.empty());
}

TEST(EffectFrameOutput, EveryEnabledDeviceIsResentTheStillOnesWithTheirStillColours) {
    OutputRecorder rec;
    ArgbState s = unsynced({other("a", 0, 3, "static", "#0000FF"), other("b", 1, 2, "breathing", "#FF0000"),
                            other("c", 2, 1, "thermal_aura"), other("d", 3, 2, "strobe"), other("e", std::nullopt, 2, "strobe"),
                            other("f", 5, 0, "static")});
    s.devices[3].is_enabled = false;
    s.current_thermal_color = "#7FB87F";
    send_effect_frame(s, frame_values(std::numbers::pi / 2), rec.senders());
    ASSERT_EQ(rec.updates.size(), 4u);  // d is disabled, e has no OpenRGB index
    EXPECT_EQ(rec.updates[0].index, 0u);
    EXPECT_EQ(rec.updates[0].colours, (std::vector<ColorValue>(3, {0, 0, 255})));
    EXPECT_EQ(rec.updates[1].index, 1u);
    EXPECT_EQ(rec.updates[1].colours, (std::vector<ColorValue>(2, {255, 0, 0})));
    EXPECT_EQ(rec.updates[2].colours, (std::vector<ColorValue>{{0x7F, 0xB8, 0x7F}}));
    EXPECT_EQ(rec.updates[3].index, 5u);
    EXPECT_TRUE(rec.updates[3].colours.empty());  // a device of 0 LEDs: an empty list
    EXPECT_TRUE(rec.reports.empty());
}

TEST(EffectFrameOutput, SyncAllUsesTheGlobalSettingsAndCustomOnEveryDevice) {
    // sync_all: the global mode, colour and brightness for every device and zone.
    ArgbState s = unsynced({other("gpu", 0, 2, "static", "#0000FF"), motherboard(1, {zone(0, 2, true, "static")})});
    s.sync_all = true;
    s.global_mode = "strobe";
    s.global_color = "#C86432";
    s.global_brightness = 0.5f;
    s.devices[1].zones[0].brightness = 0.5f;
    OutputRecorder rec;
    send_effect_frame(s, frame_values(0.1), rec.senders());
    ASSERT_EQ(rec.updates.size(), 2u);
    EXPECT_EQ(rec.updates[0].colours, (std::vector<ColorValue>(2, {100, 50, 25})));
    EXPECT_EQ(rec.updates[1].colours, (std::vector<ColorValue>(2, {50, 25, 12})));  // zone 0.5 × global 0.5

    // "custom": a memory module and any other device show their own LED colours (a strip or a
    // keyboard keeps them while another device animates); LEDs beyond the list the target colour.
    ArgbDevice dram = other("ram", 0, 3, "custom", "#0000FF");
    dram.category = "dram";
    dram.leds.resize(2);
    dram.leds[0].color = "#FF0000";
    dram.leds[1].color = "#00FF00";
    ArgbDevice gpu = other("gpu", 1, 2, "custom", "#0000FF");
    gpu.leds = dram.leds;
    OutputRecorder rec2;
    send_effect_frame(unsynced({dram, gpu, other("x", 2, 1, "color_cycle")}), kHueZero, rec2.senders());
    ASSERT_EQ(rec2.updates.size(), 3u);
    EXPECT_EQ(rec2.updates[0].colours, (std::vector<ColorValue>{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
    EXPECT_EQ(rec2.updates[1].colours, (std::vector<ColorValue>{{255, 0, 0}, {0, 255, 0}}));
}

// A strip whose second zone has a colour of its own, still beside an animated device: every
// frame re-sends it with that zone's colour; a keyboard in "custom" keeps its own key colours.
TEST(EffectFrameOutput, StillDevicesBesideAnAnimatedOneKeepTheirZoneAndLedColours) {
    ArgbDevice strip = other("argb-dev-1", 1, 5, "static", "#0000FF");
    strip.category = "ledstrip";
    strip.zones = {zone(0, 2, true, "static"), zone(1, 3, true, "static")};
    strip.zones[0].target_color = "#0000FF";
    strip.zones[1].target_color = "#FFFF00";
    ArgbDevice keyboard = other("argb-dev-2", 2, 3, "custom", "#000000");
    keyboard.category = "peripheral";
    for (const char* c : {"#010203", "#040506", "#070809"}) keyboard.leds.push_back({0, "", c});
    OutputRecorder rec;
    send_effect_frame(unsynced({other("gpu", 0, 1, "breathing"), strip, keyboard}), frame_values(0.1), rec.senders());
    ASSERT_EQ(rec.updates.size(), 3u);
    EXPECT_EQ(rec.updates[1].colours,
              (std::vector<ColorValue>{{0, 0, 255}, {0, 0, 255}, {255, 255, 0}, {255, 255, 0}, {255, 255, 0}}));
    EXPECT_EQ(rec.updates[2].colours, (std::vector<ColorValue>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
}

// Zone settings hold in a frame on a device that is not a board as on the board: a disabled
// zone is black, a dimmer zone dimmer, a zone's own animated mode animates.
TEST(EffectFrameOutput, ZoneSettingsHoldOnDevicesThatAreNotBoards) {
    ArgbDevice strip = other("argb-dev-1", 1, 6, "static", "#0000FF");
    strip.category = "ledstrip";
    strip.zones = {zone(0, 2, false, "static"), zone(1, 2, true, "static"), zone(2, 2, true, "color_cycle")};
    for (auto& z : strip.zones) z.target_color = "#0000FF";
    strip.zones[1].brightness = 0.5f;
    OutputRecorder rec;
    send_effect_frame(unsynced({strip}), kHueZero, rec.senders());
    ASSERT_EQ(rec.updates.size(), 1u);
    EXPECT_EQ(rec.updates[0].colours,
              (std::vector<ColorValue>{{0, 0, 0}, {0, 0, 0}, {0, 0, 127}, {0, 0, 127}, {255, 0, 0}, {255, 0, 0}}));
}

// A board the LED commands left in "custom" keeps its LEDs' own colours in every frame of
// another device's effect, over OpenRGB and over USB HID.
TEST(EffectFrameOutput, ABoardLeftInCustomKeepsItsLedColoursBesideAnAnimatedDevice) {
    ArgbDevice board = motherboard(3, {zone(0, 3, true, "thermal_aura"), zone(1, 2, true, "static")});
    board.mode = "custom";
    board.zones[0].leds = {{0, "", "#010203"}, {1, "", "#040506"}};  // the third LED: the zone's colour
    board.zones[1].leds = {{0, "", "#0A0B0C"}, {1, "", "#0D0E0F"}};
    OutputRecorder rec;
    send_effect_frame(unsynced({board, other("gpu", 0, 1, "rainbow_wave")}), kHueZero, rec.senders());
    ASSERT_EQ(rec.updates.size(), 2u);
    EXPECT_EQ(rec.updates[0].colours,
              (std::vector<ColorValue>{{1, 2, 3}, {4, 5, 6}, {255, 0, 0}, {10, 11, 12}, {13, 14, 15}}));
    EXPECT_EQ(rec.updates[1].colours, (std::vector<ColorValue>{{255, 0, 0}}));
    // Over USB HID the header streams carry the same colours.
    board.openrgb_index.reset();
    OutputRecorder hid;
    send_effect_frame(unsynced({board, other("gpu", 0, 1, "rainbow_wave")}), kHueZero, hid.senders());
    EXPECT_EQ(hid.report_kinds(), (std::vector<std::string>{"start", "stream58@0/3", "start", "stream59@0/2"}));
    EXPECT_EQ(hid.reports[1], argb_hardware::hid_led_stream_report(0x58, 0, std::vector<ColorValue>{{1, 2, 3}, {4, 5, 6}, {255, 0, 0}}));
    EXPECT_EQ(hid.reports[3], argb_hardware::hid_led_stream_report(0x59, 0, std::vector<ColorValue>{{10, 11, 12}, {13, 14, 15}}));
}

TEST(EffectFrameOutput, MotherboardOverHidZoneByZone) {
    OutputRecorder rec;
    ArgbState s = unsynced({motherboard(std::nullopt, {zone(0, 24, true), zone(1, 5, false), zone(2, 1, true, "static"),
                                                       zone(3, 8, true, "static"), zone(4, 8, true), zone(1, 0, true)})});
    s.devices[0].zones[2].brightness = 0.5f;
    s.devices[0].brightness = 0.5f;
    send_effect_frame(s, kHueZero, rec.senders());
    EXPECT_TRUE(rec.updates.empty());
    // Zone 0: start report once, then 19 + 5 LEDs; zone 1 disabled: nothing; zone 2 → controller
    // zone 3; zone 3 → controller zone 0; zone 4: nothing; an enabled stream zone of 0 LEDs
    // still sends its start report the first time.
    const std::vector<std::string> first{"start", "stream58@0/19", "stream58@57/5", "effect3", "commit",
                                         "effect0",  "commit",        "start"};
    EXPECT_EQ(rec.report_kinds(), first);
    // The effect report carries the zone's first colour (already scaled by 0.25) and its brightness.
    EXPECT_EQ(rec.reports[3], argb_hardware::hid_zone_effect_report(3, 63, 0, 0, 0.25f));
    EXPECT_EQ(rec.reports[5], argb_hardware::hid_zone_effect_report(0, 127, 0, 0, 0.5f));
    std::vector<ColorValue> wave;
    for (int i = 0; i < 19; ++i) wave.push_back(scale_by_brightness(hue_color(12.0 * i), 0.5f));
    EXPECT_EQ(rec.reports[1], argb_hardware::hid_led_stream_report(0x58, 0, wave));
    EXPECT_EQ(rec.hid.HID_HEADER_INIT_FLAGS.load(), 3);

    // The next frame: no start reports any more.
    rec.reports.clear();
    send_effect_frame(s, kHueZero, rec.senders());
    const std::vector<std::string> next{"stream58@0/19", "stream58@57/5", "effect3", "commit", "effect0", "commit"};
    EXPECT_EQ(rec.report_kinds(), next);

    // A zone of index 2 with 0 LEDs gets no effect report.
    OutputRecorder rec2;
    send_effect_frame(unsynced({motherboard(std::nullopt, {zone(2, 0, true), zone(3, 0, true)})}), kHueZero,
                      rec2.senders());
    EXPECT_TRUE(rec2.reports.empty());
}

// The controller's own LED stream and the engine share the header flags: each header's start
// report goes out once per open controller, whichever streams it first.
struct FakeHid final : platform::HidTransport {
    std::vector<std::vector<std::uint8_t>> sent;
    struct Conn final : platform::HidConnection {
        FakeHid* owner;
        explicit Conn(FakeHid* o) : owner(o) {}
        std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
            owner->sent.emplace_back(data.begin(), data.end());
            return std::nullopt;
        }
    };
    platform::HidEnumeration enumerate() override {
        return std::vector<platform::HidDeviceInfo>{{0x048D, 0x5702, "/dev/hidraw9"}};
    }
    std::unique_ptr<platform::HidConnection> open_path(const std::string&) override { return std::make_unique<Conn>(this); }
    std::size_t starts() const {
        std::size_t n = 0;
        for (const auto& r : sent) n += r[1] == 0x32;
        return n;
    }
};

TEST(EffectFrameOutput, HeaderStartReportsAreSharedWithTheDirectStream) {
    FakeHid fake;
    argb_hardware::NativeHidEngine hid(fake);
    EffectSenders senders;
    senders.send_native_hid_report = [&](const HidReport& r) { (void)hid.send_native_hid_report(r); };
    senders.send_hid_led_stream = [&](std::uint8_t code, std::span<const ColorValue> c) { hid.send_hid_led_stream(code, c); };

    // The direct stream opens header 0x59 first; the engine then starts only 0x58.
    const std::vector<argb_hardware::HidTriplet> two(2, {1, 2, 3});
    hid.send_hid_led_stream(0x59, two);
    EXPECT_EQ(fake.starts(), 1u);
    const ArgbState s = unsynced({motherboard(std::nullopt, {zone(0, 2, true), zone(1, 2, true)})});
    send_effect_frame(s, kHueZero, senders);
    EXPECT_EQ(fake.starts(), 2u);
    send_effect_frame(s, kHueZero, senders);
    hid.send_hid_led_stream(0x58, two);
    hid.send_hid_led_stream(0x59, two);
    EXPECT_EQ(fake.starts(), 2u);
    EXPECT_EQ(hid.HID_HEADER_INIT_FLAGS.load(), 3);
    // 1 start + 1 stream, then frame 1: start + 2 streams, frame 2: 2 streams, then 2 streams.
    EXPECT_EQ(fake.sent.size(), 2u + 3u + 2u + 2u);
}

}  // namespace
}  // namespace halvex::argb
