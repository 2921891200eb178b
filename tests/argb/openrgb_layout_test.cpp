// The lighting engine on an OpenRGB server laid out unlike the usual machine: a motherboard
// of 11 LEDs at controller 0, a graphics card of 16 at 1, a resizable LED strip of 60 at 2
// and one memory stick of 6 at 3. The machine has two memory modules, but the server described
// index 1 as the graphics card, so no second module is made up there. Every colour must reach the server with the controller's own LED
// count (a real server ignores any other) and never land on another kind of device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "argb/direct_led_commands.hpp"
#include "argb/effect_engine_output.hpp"
#include "argb/lighting_setters.hpp"
#include "argb/thermal_color.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb {
namespace {

using namespace testing;
namespace fake = fake_openrgb;
using argb_hardware::openrgb_packet::RGBCONTROLLER_SETCUSTOMMODE;
using argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS;
using argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATEZONELEDS;

fake::ControllerSpec controller(std::int32_t type, std::string name, std::vector<fake::ZoneSpec> zones) {
    fake::ControllerSpec c;
    c.type = type;
    c.name = std::move(name);
    c.zones = std::move(zones);
    return c;
}

fake::Options gpu_at_one_layout() {
    fake::Options o;
    o.controllers = {
        controller(0, "Board", {{"Onboard", 1, 3, 3, 3}, {"D_LED1", 1, 8, 8, 8}}),
        controller(2, "Graphics", {{"GPU", 1, 16, 16, 16}}),
        controller(4, "Strip", {{"Strip", 1, 1, 120, 60}}),
        controller(1, "Stick", {{"DRAM", 1, 6, 6, 6}}),
    };
    return o;
}

argb_hardware::OpenRgbLink link_to(std::uint16_t port) {
    argb_hardware::OpenRgbLink link;
    link.port = port;
    link.timings.handshake_io = std::chrono::milliseconds(1000);
    link.timings.request_io = std::chrono::milliseconds(1000);
    return link;
}

// The scan, the state and the senders all on the real client against one fake server.
struct LayoutRig {
    fake::Server server;
    argb_hardware::OpenRgbClient client{link_to(server.port())};
    LightingRig rig;
    long markers = 0;

    explicit LayoutRig(fake::Options options = gpu_at_one_layout())
        : server(std::move(options)), rig(scan()) {
        client.note_openrgb_layout(rig.services.scan_lighting_hardware().devices);
        rig.services.output.openrgb_update_leds = [this](std::uint32_t i, std::span<const ColorValue> c) {
            (void)client.openrgb_update_leds(i, c);
        };
        rig.services.output.openrgb_update_zone_leds = [this](std::uint32_t i, std::uint32_t z,
                                                              std::span<const ColorValue> c) {
            (void)client.openrgb_update_zone_leds(i, z, c);
        };
        rig.services.openrgb_resize_zone = [this](std::uint32_t i, std::uint32_t z, std::uint32_t n) {
            (void)client.openrgb_resize_zone(i, z, n);
        };
    }

    argb_hardware::HardwareScan scan() {
        auto devices = argb_hardware::enumerate_openrgb_devices(client.link());
        EXPECT_TRUE(devices.has_value());
        return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                     std::move(devices));
    }

    // Every packet sent so far has been read by the server (the client writes on one
    // connection, in order, so a marker packet read last proves the rest arrived).
    std::vector<fake::Packet> settle() {
        ++markers;
        (void)client.send_openrgb_packet(argb_hardware::build_resize_zone(99, 0, 0));
        auto seen = [&](const std::vector<fake::Packet>& list) {
            return std::count_if(list.begin(), list.end(), [](const fake::Packet& p) { return p.device_index == 99; });
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto list = server.packets();
        while (seen(list) < markers && std::chrono::steady_clock::now() < deadline) {
            (void)server.wait_for_packets(list.size() + 1, std::chrono::milliseconds(50));
            list = server.packets();
        }
        EXPECT_EQ(seen(list), markers);
        return list;  // the markers are no colour updates
    }
};

struct Update {
    std::uint32_t device, count;
    std::vector<ColorValue> colours;
};

// The colour updates among the packets from `from` on, in order.
std::vector<Update> updates(const std::vector<fake::Packet>& packets, std::size_t from = 0) {
    std::vector<Update> out;
    for (std::size_t i = from; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if (p.id != RGBCONTROLLER_UPDATELEDS) continue;
        std::uint16_t n = 0;
        std::memcpy(&n, p.payload.data() + 4, 2);
        Update u{p.device_index, n, {}};
        for (std::size_t k = 0; k < n && 6 + 4 * k + 3 <= p.payload.size(); ++k) {
            const auto* c = reinterpret_cast<const std::uint8_t*>(p.payload.data() + 6 + 4 * k);
            u.colours.push_back({c[0], c[1], c[2]});
        }
        out.push_back(std::move(u));
    }
    return out;
}

std::string ignored_text(const fake::Server& server) {
    std::string out;
    for (const auto& p : server.mismatched())
        if (p.device_index != 99)  // the rig's marker
            out += "id " + std::to_string(p.id) + " to " + std::to_string(p.device_index) + " (" +
               std::to_string(p.payload.size()) + " bytes); ";
    return out;
}

// device index -> the LED counts of its updates, in order.
std::map<std::uint32_t, std::vector<std::uint32_t>> counts_by_device(const std::vector<Update>& list) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> out;
    for (const auto& u : list) out[u.device].push_back(u.count);
    return out;
}

using Counts = std::map<std::uint32_t, std::vector<std::uint32_t>>;

TEST(OpenRgbLayout, TheScanKeepsTheServersCountsAndMakesUpNoModuleOnADescribedIndex) {
    LayoutRig r;
    r.rig.build();
    const ArgbState& s = r.rig.state();
    std::vector<std::string> seen;
    for (const auto& d : s.devices) {
        std::string line = d.id + "@" + (d.openrgb_index ? std::to_string(*d.openrgb_index) : "-");
        if (d.openrgb_zone_leds)
            for (auto n : *d.openrgb_zone_leds) line += " " + std::to_string(n);
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"mobo-controller@0 3 8", "gpu-controller@1 16", "argb-dev-2@2 60",
                                              "ram-dimm-1@3 6"}));
}

TEST(OpenRgbLayout, AStillColourReachesEveryControllerOnceWithItsOwnCount) {
    LayoutRig r;
    (void)apply_global_config(r.rig.statics, r.rig.services, true, "static", "#FF0000", 1.0f, 5);
    const auto packets = r.settle();
    EXPECT_EQ(ignored_text(r.server), "");
    EXPECT_EQ(counts_by_device(updates(packets)), (Counts{{0, {11}}, {1, {16}}, {2, {60}}, {3, {6}}}));
    for (const auto& u : updates(packets))
        EXPECT_EQ(u.colours, std::vector<ColorValue>(u.count, ColorValue{255, 0, 0})) << u.device;
    // The graphics card at index 1 takes direct colours too, so it is switched like the rest.
    std::set<std::uint32_t> switched;
    for (const auto& p : packets)
        if (p.id == RGBCONTROLLER_SETCUSTOMMODE) switched.insert(p.device_index);
    EXPECT_EQ(switched, (std::set<std::uint32_t>{0, 1, 2, 3}));
}

TEST(OpenRgbLayout, CustomAfterAResizeCarriesTheNewCount) {
    LayoutRig r;
    r.rig.build();
    for (std::uint32_t n : {30u, 90u}) {
        SCOPED_TRACE(n);
        ZoneChanges resize;
        resize.led_count = n;
        (void)apply_zone_config(r.rig.statics, r.rig.services, "argb-dev-2", 0, resize);
        DeviceChanges custom;
        custom.mode = "custom";
        const std::size_t from = r.settle().size();
        (void)apply_device_config(r.rig.statics, r.rig.services, "argb-dev-2", custom);
        const auto packets = r.settle();
        EXPECT_EQ(r.server.zone_leds(2), std::vector<std::uint32_t>{n});
        EXPECT_EQ(ignored_text(r.server), "");
        EXPECT_EQ(counts_by_device(updates(packets, from))[2], std::vector<std::uint32_t>{n});
    }
}

TEST(OpenRgbLayout, EveryEffectFrameFitsEveryController) {
    LayoutRig r;
    r.rig.build();
    EffectSenders senders;
    senders.openrgb_update_leds = r.rig.services.output.openrgb_update_leds;
    ZoneChanges resize;
    resize.led_count = 30;
    (void)apply_zone_config(r.rig.statics, r.rig.services, "argb-dev-2", 0, resize);
    (void)apply_ram_led_colors(r.rig.statics, r.rig.services, "ram-dimm-1", {"#010101", "#020202"});
    for (const char* mode : {"strobe", "breathing", "color_cycle", "rainbow_wave", "thermal_aura", "custom", "static"}) {
        SCOPED_TRACE(mode);
        for (bool sync_all : {true, false}) {
            ArgbState state = r.rig.state();
            state.sync_all = sync_all;
            state.global_mode = mode;
            for (auto& d : state.devices) d.mode = mode;
            const std::size_t from = r.settle().size();
            send_effect_frame(state, FrameValues{}, senders);
            const auto packets = r.settle();
            EXPECT_EQ(ignored_text(r.server), "");
            EXPECT_EQ(counts_by_device(updates(packets, from)), (Counts{{0, {11}}, {1, {16}}, {2, {30}}, {3, {6}}}));
        }
    }
}

TEST(OpenRgbLayout, MemoryColoursReachOnlyTheMemoryStick) {
    LayoutRig r;
    r.rig.build();
    const std::vector<std::string> eight{"#110000", "#220000", "#330000", "#440000",
                                         "#550000", "#660000", "#770000", "#880000"};
    (void)apply_ram_led_colors(r.rig.statics, r.rig.services, "ram-dimm-1", eight);
    // No second module was made up on the graphics card's index: nothing goes there.
    (void)apply_ram_led_colors(r.rig.statics, r.rig.services, "ram-dimm-2", eight);
    auto list = updates(r.settle());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].device, 3u);
    EXPECT_EQ(list[0].colours, (std::vector<ColorValue>{{0x11, 0, 0}, {0x22, 0, 0}, {0x33, 0, 0}, {0x44, 0, 0},
                                                        {0x55, 0, 0}, {0x66, 0, 0}}));

    // Fewer colours than LEDs: the rest keep the colours the stick's LEDs have.
    (void)apply_ram_led_colors(r.rig.statics, r.rig.services, "ram-dimm-1", {"#000011", "#000022"});
    const std::size_t from = r.settle().size();
    (void)apply_ram_led_colors(r.rig.statics, r.rig.services, "ram-dimm-1", {"#0000AA"});
    list = updates(r.settle(), from);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].colours, (std::vector<ColorValue>{{0, 0, 0xAA}, {0, 0, 0x22}, {0x33, 0, 0}, {0x44, 0, 0},
                                                        {0x55, 0, 0}, {0x66, 0, 0}}));

    const std::size_t before_test = r.settle().size();
    send_calibration_test_signal(r.rig.statics, r.rig.services, "ram", "#00FF00");
    list = updates(r.settle(), before_test);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].device, 3u);
    EXPECT_EQ(list[0].colours, std::vector<ColorValue>(6, ColorValue{0, 255, 0}));
    EXPECT_EQ(ignored_text(r.server), "");
}

TEST(OpenRgbLayout, EveryCalibrationTargetAndSingleLedFits) {
    LayoutRig r;
    r.rig.build();
    for (const char* target : {"global", "mobo-zone-1", "gpu-controller", "argb-dev-2"}) {
        SCOPED_TRACE(target);
        const std::size_t from = r.settle().size();
        send_calibration_test_signal(r.rig.statics, r.rig.services, target, "#123456");
        EXPECT_EQ(counts_by_device(updates(r.settle(), from)), (Counts{{0, {11}}, {1, {16}}, {2, {60}}, {3, {6}}}));
    }
    for (const auto& [device, zone] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"mobo-controller", 1}, {"argb-dev-2", 0}, {"gpu-controller", 0}, {"ram-dimm-1", 0}})
        (void)apply_single_led(r.rig.statics, r.rig.services, device, zone, 2, "#ABCDEF");
    const auto packets = r.settle();
    EXPECT_EQ(ignored_text(r.server), "");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> zone_updates;
    for (const auto& p : packets)
        if (p.id == RGBCONTROLLER_UPDATEZONELEDS) zone_updates.push_back({p.device_index, p.payload.size()});
    EXPECT_EQ(zone_updates, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 10 + 4 * 8}}));
}

// The server as a real one behaves: it ignores a colour update of more colours than the
// controller's (or zone's) LEDs, shows one of fewer on the first LEDs, applies a resize within
// the zone's bounds at once, and describes the new count afterwards.
TEST(FakeOpenRgbServer, IgnoresWrongCountsAndAppliesResizes) {
    fake::Server server(gpu_at_one_layout());
    argb_hardware::OpenRgbClient client{link_to(server.port())};
    struct Case {
        std::string packet;
        bool ignored;
        bool short_update = false;
    };
    auto colours = [](std::size_t n) { return std::vector<ColorValue>(n, ColorValue{1, 2, 3}); };
    const std::vector<Case> cases{
        {argb_hardware::build_update_leds(1, colours(16)), false},
        {argb_hardware::build_update_leds(1, colours(15)), false, true},
        {argb_hardware::build_update_leds(1, colours(17)), true},
        {argb_hardware::build_update_leds(7, colours(16)), true},
        {argb_hardware::build_update_zone_leds(0, 1, colours(8)), false},
        {argb_hardware::build_update_zone_leds(0, 1, colours(5)), false, true},
        {argb_hardware::build_update_zone_leds(0, 1, colours(11)), true},
        {argb_hardware::build_update_zone_leds(0, 2, colours(8)), true},
        {argb_hardware::build_resize_zone(2, 0, 121), true},
        {argb_hardware::build_resize_zone(2, 0, 30), false},
        {argb_hardware::build_update_leds(2, colours(60)), true},
        {argb_hardware::build_update_leds(2, colours(29)), false, true},
        {argb_hardware::build_update_leds(2, colours(30)), false},
        {argb_hardware::build_resize_zone(1, 0, 8), true},
    };
    for (const auto& c : cases) ASSERT_EQ(client.send_openrgb_packet(c.packet), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(cases.size() + 2));  // and the handshake's two
    auto packets = server.packets();
    std::erase_if(packets, [](const fake::Packet& p) { return p.id == 40 || p.id == 50; });  // the handshake
    ASSERT_EQ(packets.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(packets[i].ignored, cases[i].ignored) << i;
        EXPECT_EQ(packets[i].short_update, cases[i].short_update) << i;
    }
    EXPECT_EQ(server.zone_leds(2), std::vector<std::uint32_t>{30});
    EXPECT_EQ(server.zone_leds(1), std::vector<std::uint32_t>{16});

    auto devices = argb_hardware::enumerate_openrgb_devices(link_to(server.port()));
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 4u);
    EXPECT_EQ((*devices)[2].led_count, 30u);
}

// Once the first state is built it is sent once, even when nothing changes afterwards.
TEST(FirstStateBuild, ShowsTheStateOnce) {
    LightingRig started;
    start_first_state_build(started.statics, started.services);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started.statics.ARGB_STATE_BUILT.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The mark is set while the build still holds the state, before it starts the apply: once
    // the lock is free again the apply has been started.
    { auto released = started.statics.ARGB_STATE.lock(); }
    ASSERT_TRUE(started.wait_for_apply());
    const auto sent = started.calls.take();
    LightingRig direct;
    direct.build();
    push_state_to_hardware(direct.statics, direct.services, direct.state());
    const auto expected = direct.calls.take();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(sent, expected);
    (void)started.thermal_cycle(38.0f);  // cool: nothing changes
    started.wait_for_apply();
    EXPECT_EQ(started.calls.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace halvex::argb
