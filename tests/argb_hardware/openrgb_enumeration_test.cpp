// The OpenRGB device enumeration: requests and replies against the fake SDK server, the
// description parser on hand-made and hostile descriptions, and the device records.
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_records/led_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb_hardware/openrgb_description.hpp"
#include "argb_hardware/openrgb_device_records.hpp"

using namespace halvex::argb_hardware;
namespace fake = halvex::fake_openrgb;
using halvex::argb_records::ArgbDevice;
using std::chrono::milliseconds;

namespace {

// Builds a link to the loopback port where the fake server listens. The start_server hook never
// launches anything. When a counter is passed, it only counts how often the enumeration asked for
// a server, which the retry tests compare against the number of tries.
OpenRgbLink link_to(std::uint16_t port, int* server_starts = nullptr) {
    OpenRgbLink link;
    link.port = port;
    // Wide reply time-outs: a loaded machine must not turn a slow answer into a missing one.
    // The tests of a missing or late reply wait longer than these on purpose.
    link.timings.handshake_io = milliseconds(1000);
    link.timings.request_io = milliseconds(1000);
    // The counter pointer is captured by value, so the caller's int must outlive the link. With
    // the default null, the hook does nothing.
    link.start_server = [server_starts] {
        if (server_starts) ++*server_starts;
    };
    return link;
}

// A type 1 controller, which the enumeration files under memory: its ids read "ram-dimm-N". The
// zone's fields run name, zone type, minimum, maximum and count, as ZoneLimits below fills them,
// so this zone holds 5 LEDs with no room to resize.
fake::ControllerSpec memory_controller() {
    fake::ControllerSpec c;
    c.type = 1;
    c.name = "ENE DRAM";
    c.vendor = "ENE";
    c.zones = {{"DRAM", 1, 5, 5, 5}};
    return c;
}

// Views the string's bytes as unsigned without copying, so the span is only good while the string
// lives.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Parses a description made by the fake's own encoder and turns it into a device, without any
// connection. The memory counter starts at 0 on every call, so each controller counts as the first
// memory module seen.
ArgbDevice device_from(const fake::ControllerSpec& spec, std::uint32_t index = 0) {
    auto parsed = parse_openrgb_description(bytes_of(fake::describe_controller(spec)));
    EXPECT_TRUE(parsed.controller.has_value());
    std::uint32_t memory = 0;
    return openrgb_device_from(*parsed.controller, index, memory);
}

std::vector<std::string> led_names(const std::vector<halvex::argb_records::ArgbLed>& leds) {
    std::vector<std::string> names;
    for (const auto& l : leds) names.push_back(l.name);
    return names;
}

// A failed enumeration gives an empty list, so comparing against {} covers both an empty result
// and no result at all.
std::vector<std::string> ids(const OpenRgbDevices& devices) {
    std::vector<std::string> out;
    if (devices) {
        for (const auto& d : *devices) out.push_back(d.id);
    }
    return out;
}

}  // namespace

TEST(OpenRgbEnumeration, ControllersBecomeDevicesEachRequestOnItsOwnConnection) {
    fake::ControllerSpec board;
    board.type = 0;
    board.name = "B650 AORUS ELITE";
    board.vendor = "Gigabyte";
    board.zones = {{"5V Addressable Header 1 (D_LED1 Bottom)", 1, 1, 1, 1},
                   {"12V Analog RGB Header (RGB_HEADER1)", 1, 1, 1, 1},
                   {"Motherboard Onboard Lighting (IO Armor & Trace)", 1, 1, 1, 1}};
    board.led_names = {"D_LED1", "RGB_HEADER1", ""};
    fake::ControllerSpec gpu;
    gpu.type = 2;
    gpu.name = "Radeon RX";
    gpu.description = "PCIe graphics";
    gpu.zones = {{"GPU Logo & Lightbar", 1, 3, 3, 3}};
    fake::ControllerSpec strip;
    strip.type = 4;
    strip.name = "  Desk strip  ";
    strip.vendor = "Corsair";
    fake::ControllerSpec other;
    other.type = 5;
    fake::Options options;
    // The order of the descriptions is the server's controller order, so board, gpu, strip and
    // other sit at indices 0 to 3.
    for (const auto& c : {board, gpu, strip, other}) options.descriptions.push_back(fake::describe_controller(c));
    fake::Server server(options);

    auto devices = enumerate_openrgb_devices(link_to(server.port()));
    ASSERT_TRUE(devices);
    // Types 0 and 2 get fixed ids, while the strip and the type 5 controller carry their index in
    // theirs.
    ASSERT_EQ(ids(devices), (std::vector<std::string>{"mobo-controller", "gpu-controller", "argb-dev-2", "argb-dev-3"}));
    const auto& mobo = (*devices)[0];
    EXPECT_EQ(mobo.category, "motherboard");
    EXPECT_EQ(mobo.header_type, "Physical Motherboard Headers & Zone Bus");
    EXPECT_EQ(mobo.name, "B650 AORUS ELITE");
    EXPECT_EQ(mobo.openrgb_index, 0u);
    // Three zones of one LED each give the board its count of 3.
    EXPECT_EQ(mobo.led_count, 3u);
    ASSERT_EQ(mobo.zones.size(), 3u);
    EXPECT_EQ(mobo.zones[0].zone_type, "5v_argb");
    EXPECT_EQ(mobo.zones[1].zone_type, "12v_rgb");
    EXPECT_EQ(mobo.zones[2].zone_type, "onboard");
    EXPECT_EQ(mobo.zones[2].channel_order, "RGB");
    // The server's names go to the LEDs in order. The third, empty, is replaced by the zone name
    // and a 1-based number.
    EXPECT_EQ(led_names(mobo.leds), (std::vector<std::string>{"D_LED1", "RGB_HEADER1",
                                                              "Motherboard Onboard Lighting (IO Armor & Trace) #1"}));
    const auto& g = (*devices)[1];
    // This controller sets no vendor, so the vendor shown is taken from its description text.
    EXPECT_EQ(g.vendor, "PCIe graphics");
    EXPECT_EQ(g.header_type, "PCIe Bus RGB Controller");
    EXPECT_EQ(g.zones[0].zone_type, "5v_argb");
    EXPECT_EQ(led_names(g.leds), (std::vector<std::string>{"GPU Logo & Lightbar #1", "GPU Logo & Lightbar #2",
                                                           "GPU Logo & Lightbar #3"}));
    const auto& s = (*devices)[2];
    EXPECT_EQ(s.category, "ledstrip");
    // The spaces around the server's name are trimmed.
    EXPECT_EQ(s.name, "Desk strip");
    // With no zones, the strip counts 0 LEDs yet still lists one made-up LED named "LED #1".
    EXPECT_EQ(s.led_count, 0u);
    EXPECT_EQ(led_names(s.leds), std::vector<std::string>{"LED #1"});
    const auto& o = (*devices)[3];
    // A controller with no name, vendor or zones is filled in with defaults, its name numbered by
    // its index 3.
    EXPECT_EQ(o.name, "Hardware Controller 3");
    EXPECT_EQ(o.category, "peripheral");
    EXPECT_EQ(o.vendor, "OpenRGB Hardware Engine");
    EXPECT_EQ(o.header_type, "Hardware ARGB Zone Bus");
    EXPECT_EQ(o.mode, "thermal_aura");
    EXPECT_EQ(o.channel_order, "DEFAULT");

    // One connection for the count and one per controller, each opened by the handshake.
    EXPECT_EQ(server.connections(), 5);
    // Packets with id 0 or 1 are the count and data requests. Pairing each with its connection
    // shows that connection 1 asked for the count and connections 2 to 5 each asked for one
    // controller, in index order.
    std::vector<std::pair<int, std::uint32_t>> requests;
    for (const auto& p : server.packets())
        if (p.id == 0 || p.id == 1) requests.emplace_back(p.connection, p.device_index);
    EXPECT_EQ(requests, (std::vector<std::pair<int, std::uint32_t>>{{1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 3}}));
    for (const auto& p : server.packets()) {
        if (p.id == 1) {
            // Every data request carries the protocol version asked for, 4, as four little-endian
            // bytes.
            EXPECT_EQ(p.payload, std::string("\x04\0\0\0", 4));
        }
    }
}

// A real server sends DEVICE_LIST_UPDATED unasked, on every connection, whenever its device
// list changes (many times while its detection runs): ahead of the version, count or data
// reply, it must be passed over, never taken for the reply.
TEST(OpenRgbEnumeration, UnaskedNoticesAheadOfRepliesArePassedOver) {
    fake::ControllerSpec strip;
    strip.type = 4;
    strip.name = "Strip";
    strip.zones = {{"Strip zone", 1, 1, 30, 12}};
    // One notice and three notices ahead of each reply must both leave the enumeration's result
    // unchanged.
    for (int notices : {1, 3}) {
        fake::Options options;
        options.descriptions = {fake::describe_controller(memory_controller()), fake::describe_controller(strip)};
        options.notices_before_replies = notices;
        fake::Server server(options);
        auto devices = enumerate_openrgb_devices(link_to(server.port()));
        // Controller 0 is the memory controller and controller 1 the strip. Memory ids count
        // modules from 1, while other ids carry the controller's index.
        ASSERT_EQ(ids(devices), (std::vector<std::string>{"ram-dimm-1", "argb-dev-1"})) << notices;
        EXPECT_EQ((*devices)[1].name, "Strip");
        // The strip zone's count of 12 becomes its LED count, not its maximum of 30.
        EXPECT_EQ((*devices)[1].led_count, 12u);
        // Three connections: one for the count and one for each of the two controllers, as in the
        // first test.
        EXPECT_EQ(server.connections(), 3);
    }
}

// A server that sends nothing but notices never holds the enumeration: past a bound, the
// reply counts as missing.
TEST(OpenRgbEnumeration, AFloodOfNoticesEndsInNothing) {
    fake::Options options;
    options.descriptions = {fake::describe_controller(memory_controller())};
    // Two hundred notices ahead of each reply go past the bound, so the whole result is nullopt
    // rather than a shorter list.
    options.notices_before_replies = 200;
    fake::Server server(options);
    EXPECT_EQ(enumerate_openrgb_devices(link_to(server.port())), std::nullopt);
}

// A server answers a controller-data request in the layout of the lower of its own protocol
// version and the one asked for (4): older releases leave out the segments (before 4), the
// brightness fields of the modes (before 3), and the vendor (before 1).
TEST(OpenRgbEnumeration, OlderServersAreReadInTheLayoutTheyAnswerIn) {
    fake::ControllerSpec cooler;
    cooler.type = 3;
    cooler.name = "Cooler";
    cooler.vendor = "Maker";
    cooler.modes = {{"Direct", 0}, {"Static", 2}};
    cooler.zones = {{"Pump", 2, 1, 1, 4, 2, 2, {{"Ring", 0, 0, 4}}}, {"Fan", 1, 0, 20, 6}};
    cooler.led_names = {"P1", "P2", "P3", "P4", "F1"};
    cooler.colour_count = 10;
    // Version 5 lies above the 4 asked for, so its description is still built in layout 4.
    // Versions 1 to 3 get their own shorter layouts.
    for (std::uint32_t server_version : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(server_version);
        fake::Options options;
        options.server_version = server_version;
        options.descriptions = {fake::describe_controller(cooler, std::min(server_version, 4u))};
        fake::Server server(options);
        auto devices = enumerate_openrgb_devices(link_to(server.port()));
        ASSERT_EQ(ids(devices), std::vector<std::string>{"argb-dev-0"});
        const auto& d = (*devices)[0];
        EXPECT_EQ(d.name, "Cooler");
        // The vendor is left out only before version 1, so every server here still gives it.
        EXPECT_EQ(d.vendor, "Maker");
        ASSERT_EQ(d.zones.size(), 2u);
        EXPECT_EQ(d.zones[1].name, "Fan");
        EXPECT_EQ(d.zones[1].led_count, 6u);
        EXPECT_EQ(d.zones[1].leds_max, 20u);
        // The first four names belong to the Pump zone's four LEDs, so the Fan zone's first LED
        // takes the fifth name, F1, whatever layout the description was read in.
        EXPECT_EQ(d.zones[1].leds[0].name, "F1");
        // Ten matches both the zone counts, 4 and 6, and the colour count set above.
        EXPECT_EQ(d.led_count, 10u);
    }
}

TEST(OpenRgbEnumeration, CountRepliesThatGiveNothing) {
    // An 8-byte count payload, an empty one, and a well-sized one that counts no controllers each
    // end the enumeration with nullopt.
    for (auto [size, count] : {std::pair{8u, 1u}, std::pair{0u, 1u}, std::pair{4u, 0u}}) {
        fake::Options options;
        options.descriptions = {fake::describe_controller(memory_controller())};
        options.count_payload_size = size;
        options.count = count;
        fake::Server server(options);
        EXPECT_EQ(enumerate_openrgb_devices(link_to(server.port())), std::nullopt) << size << " " << count;
    }
}

TEST(OpenRgbEnumeration, DescriptionSizeLimits) {
    // Controller 0's description decides; controller 1 never answers, so a parsed memory
    // controller at 0 shows as the made-up second module.
    fake::ControllerSpec c = memory_controller();
    std::string full = fake::describe_controller(c);
    std::string eight = full.substr(0, 8);  // data size and device type only: parsed, no device
    std::string seven = full.substr(0, 7);
    // Padded with zeros to 100,000 bytes, the description is still taken; one byte more and it is
    // refused.
    std::string exact = full + std::string(100000 - full.size(), '\0');
    std::string over = exact + '\0';
    struct Case {
        std::string description;
        std::vector<std::string> ids;
    };
    // Seven bytes give nothing at all. With eight bytes, controller 0 gives no device, so the one
    // memory id there can only be the made-up module at index 1, numbered first. The full padded
    // description gives the real module and then the made-up one.
    const std::vector<Case> cases = {
        {seven, {}},
        {eight, {"ram-dimm-1"}},
        {exact, {"ram-dimm-1", "ram-dimm-2"}},
        {over, {}},
    };
    for (const auto& k : cases) {
        fake::Options options;
        // The second text is never sent, because controller 1's reply is set to go missing.
        options.descriptions = {k.description, "never sent"};
        options.controller_replies[1] = fake::ReplyShape::Missing;
        fake::Server server(options);
        EXPECT_EQ(ids(enumerate_openrgb_devices(link_to(server.port()))), k.ids) << k.description.size();
    }
}

TEST(OpenRgbEnumeration, SecondMemoryModuleIsMadeUpOnlyForIndexOne) {
    fake::ControllerSpec board;
    board.type = 0;
    for (auto first : {memory_controller(), board}) {
        fake::Options options;
        // Controller 1 answers short, and the memory controller at index 2 is a real one.
        options.descriptions = {fake::describe_controller(first), "", fake::describe_controller(memory_controller())};
        options.controller_replies[1] = fake::ReplyShape::Short;
        fake::Server server(options);
        auto devices = enumerate_openrgb_devices(link_to(server.port()));
        ASSERT_TRUE(devices);
        // The short answer at index 1 is replaced by a made-up module only after a memory
        // controller at index 0.
        if (first.type == 1) {
            ASSERT_EQ(ids(devices), (std::vector<std::string>{"ram-dimm-1", "ram-dimm-2", "ram-dimm-3"}));
            const auto& made = (*devices)[1];
            // The made-up module gets a fixed name and eight LEDs in one lightbar zone. It keeps
            // index 1, so the real modules around it keep 0 and 2.
            EXPECT_EQ(made.name, "RGB Memory Module 2 (DIMM 2 \u2022 8GB AG8GB32C16X4)");
            EXPECT_EQ(made.vendor, "ENE");
            EXPECT_EQ(made.openrgb_index, 1u);
            EXPECT_EQ(made.led_count, 8u);
            ASSERT_EQ(made.zones.size(), 1u);
            EXPECT_EQ(made.zones[0].name, "DRAM Addressable Lightbar");
            EXPECT_EQ(made.leds.size(), 8u);
            EXPECT_EQ(made.leds.front().name, "LED #1 (Top \u2192 Bottom)");
            EXPECT_EQ((*devices)[0].openrgb_index, 0u);
            EXPECT_EQ((*devices)[2].openrgb_index, 2u);
        } else {
            // After a motherboard at index 0, index 1 yields nothing and the memory controller at
            // 2 becomes the first module.
            EXPECT_EQ(ids(devices), (std::vector<std::string>{"mobo-controller", "ram-dimm-1"}));
        }
    }
}

TEST(OpenRgbEnumeration, LateRepliesSkipTheirController) {
    fake::Options options;
    fake::ControllerSpec strip;
    strip.type = 4;
    options.descriptions = {fake::describe_controller(strip), fake::describe_controller(strip)};
    options.controller_replies[0] = fake::ReplyShape::Late;
    // The reply comes 1500 ms late, past the 1000 ms request time-out set by link_to. Controller 0
    // is skipped, while controller 1 keeps its index in its id.
    options.late_delay = milliseconds(1500);
    fake::Server server(options);
    EXPECT_EQ(ids(enumerate_openrgb_devices(link_to(server.port()))), std::vector<std::string>{"argb-dev-1"});
}

TEST(OpenRgbEnumeration, NoServerRetriesThenGivesNothing) {
    std::vector<milliseconds> connects, sleeps;
    int starts = 0;
    // Port 1 is never dialled. The connect hook refuses every try and records its time-out, and
    // the sleep hook records pauses instead of waiting, so the whole retry schedule runs at once.
    OpenRgbLink link = link_to(1, &starts);
    link.connect = [&](const std::string&, std::uint16_t, milliseconds t) -> halvex::platform::ConnectResult {
        connects.push_back(t);
        return std::string("Connection refused");
    };
    link.sleep = [&](milliseconds d) { sleeps.push_back(d); };
    EXPECT_EQ(enumerate_openrgb_devices(link), std::nullopt);
    // Thirty-one tries: the first with a 150 ms connect time-out, then 30 retries with 100 ms
    // each, and a 200 ms pause before each retry.
    ASSERT_EQ(connects.size(), 31u);
    EXPECT_EQ(connects.front(), milliseconds(150));
    EXPECT_EQ(std::count(connects.begin(), connects.end(), milliseconds(100)), 30);
    EXPECT_EQ(sleeps, std::vector<milliseconds>(30, milliseconds(200)));
    // Asked for before every try: a server that ended may be started again while this waits.
    EXPECT_EQ(starts, 30);
}

TEST(OpenRgbEnumeration, AServerComingUpInTimeIsEnumerated) {
    fake::Options options;
    options.descriptions = {fake::describe_controller(memory_controller())};
    // The fake starts listening 1000 ms late, inside the retry schedule, so one of the
    // enumeration's later tries reaches it.
    options.listen_delay = milliseconds(1000);
    fake::Server server(options);
    int starts = 0;
    EXPECT_EQ(ids(enumerate_openrgb_devices(link_to(server.port(), &starts))), std::vector<std::string>{"ram-dimm-1"});
    EXPECT_GE(starts, 1);  // before every try until it answered
}

TEST(OpenRgbDescription, ZoneLimits) {
    struct Case {
        std::int32_t type;
        std::uint32_t min, max, count;
        std::uint32_t led_count, leds_min, leds_max;
        bool resizable;
        const char* zone_type;
    };
    // Each row gives a device type, a zone's minimum, maximum and count, then the count, limits,
    // resizability and zone type expected. A zero onboard zone shows limits 1 to 1 and no LEDs,
    // and a zero memory zone gets eight LEDs. A minimum above the maximum is kept as given and is
    // not resizable. A count of 40 over a maximum of 10 lifts the maximum to 40 and the minimum
    // from 0 to 1.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 0, 1, 1, false, "onboard"},
        {1, 0, 0, 0, 8, 1, 8, false, "ram_leds"},
        {0, 10, 5, 0, 0, 10, 5, false, "onboard"},
        {4, 1, 60, 30, 30, 1, 60, true, "5v_argb"},
        {4, 0, 10, 40, 40, 1, 40, true, "5v_argb"},
    };
    for (const auto& c : cases) {
        fake::ControllerSpec spec;
        spec.type = c.type;
        // Every case uses the same zone type and the neutral name "Zone", so the zone_type
        // expected changes only with the device type.
        spec.zones = {{"Zone", 1, c.min, c.max, c.count}};
        auto d = device_from(spec);
        ASSERT_EQ(d.zones.size(), 1u);
        const auto& z = d.zones[0];
        SCOPED_TRACE(std::to_string(c.min) + "/" + std::to_string(c.max) + "/" + std::to_string(c.count));
        EXPECT_EQ(z.led_count, c.led_count);
        EXPECT_EQ(z.leds_min, c.leds_min);
        EXPECT_EQ(z.leds_max, c.leds_max);
        EXPECT_EQ(z.is_resizable, c.resizable);
        EXPECT_EQ(z.zone_type, c.zone_type);
        EXPECT_EQ(z.leds.size(), c.led_count);
        EXPECT_EQ(d.led_count, c.led_count);
    }
}

TEST(OpenRgbDescription, LedNamesRunAcrossZones) {
    fake::ControllerSpec spec;
    spec.type = 4;
    spec.zones = {{"Zone A", 1, 8, 8, 8}, {"Zone B", 1, 8, 8, 8}};
    // Ten names for sixteen LEDs: zone A takes eight and zone B the next two.
    for (int i = 0; i < 10; ++i) spec.led_names.push_back("Name " + std::to_string(i));
    auto d = device_from(spec);
    ASSERT_EQ(d.zones.size(), 2u);
    EXPECT_EQ(led_names(d.zones[0].leds)[7], "Name 7");
    // Past the server's names, zone B's LEDs are named after the zone with their 1-based number
    // within it.
    EXPECT_EQ(led_names(d.zones[1].leds),
              (std::vector<std::string>{"Name 8", "Name 9", "Zone B #3", "Zone B #4", "Zone B #5", "Zone B #6",
                                        "Zone B #7", "Zone B #8"}));
    // LED indexes restart at 0 in each zone, while the device's flat list holds all 16, with
    // leds[8] being zone B's first.
    EXPECT_EQ(d.zones[1].leds[1].index, 1u);
    EXPECT_EQ(d.leds.size(), 16u);
    EXPECT_EQ(d.leds[8].index, 0u);
}

TEST(OpenRgbDescription, MatricesSegmentsAndModesAreSkippedExactly) {
    fake::ControllerSpec spec;
    spec.type = 3;
    spec.modes = {{"Direct", 0}, {"Static", 3}, {"Breathing", 2}};
    // The keyboard's 3 by 4 matrix, its two segments and modes with different colour counts all
    // lie ahead of the Fan zone. Skipping any of them by a wrong size would misplace the Fan
    // zone's name and count, and the name at position 12 counted from 0, Fan 1.
    fake::ZoneSpec keyboard{"Matrix", 2, 1, 1, 12, 3, 4, {{"Left", 0, 0, 6}, {"Right", 0, 6, 6}}};
    spec.zones = {keyboard, {"Fan ARGB", 1, 4, 4, 4}};
    spec.led_names = std::vector<std::string>(16, "Key");
    spec.led_names[12] = "Fan 1";
    spec.colour_count = 16;
    auto d = device_from(spec);
    ASSERT_EQ(d.zones.size(), 2u);
    EXPECT_EQ(d.zones[1].name, "Fan ARGB");
    EXPECT_EQ(d.zones[1].led_count, 4u);
    EXPECT_EQ(d.zones[1].leds[0].name, "Fan 1");
    // 16 is the keyboard's 12 LEDs plus the fan's 4.
    EXPECT_EQ(d.led_count, 16u);
}

TEST(OpenRgbDescription, EachProtocolVersionsLayoutIsReadWhole) {
    fake::ControllerSpec spec;
    spec.type = 4;
    spec.name = "Strip";
    spec.vendor = "Maker";
    spec.description = "Desk";
    spec.modes = {{"Direct", 0}, {"Breathing", 3}};
    spec.zones = {{"Left", 1, 1, 60, 3, 0, 0, {{"Half", 0, 0, 2}, {"Rest", 0, 2, 1}}}, {"Right", 2, 2, 2, 2, 1, 2}};
    spec.led_names = {"L1", "L2", "L3", "R1", "R2"};
    spec.colour_count = 5;
    // Each layout from 0 to 4 is parsed with the version it was written in. Only the vendor is
    // absent below 1; the zones and LED names after it must come through whole.
    for (std::uint32_t version = 0; version <= 4; ++version) {
        SCOPED_TRACE(version);
        auto parsed = parse_openrgb_description(bytes_of(fake::describe_controller(spec, version)), version);
        ASSERT_TRUE(parsed.controller);
        const auto& c = *parsed.controller;
        EXPECT_EQ(c.name, "Strip");
        EXPECT_EQ(c.vendor, version >= 1 ? "Maker" : "");
        EXPECT_EQ(c.description, "Desk");
        ASSERT_EQ(c.zones.size(), 2u);
        EXPECT_EQ(c.zones[0].name, "Left");
        EXPECT_EQ(c.zones[0].leds_max, 60u);
        EXPECT_EQ(c.zones[1].name, "Right");
        EXPECT_EQ(c.zones[1].zone_type, 2u);
        EXPECT_EQ(c.zones[1].leds_count, 2u);
        EXPECT_EQ(c.led_names, spec.led_names);
    }
}

TEST(OpenRgbDescription, StringsAreCheckedTrimmedAndMadeValid) {
    struct Case {
        std::string bytes;
        std::size_t cursor;
        std::string text;
        std::size_t cursor_after;
    };
    // Each case gives the bytes, a start cursor, the text read and the cursor after. The two-byte
    // length counts the trailing NUL. A read that fails after the length field leaves the cursor
    // just past it, and one that cannot read the length leaves the cursor where it was.
    const std::vector<Case> cases = {
        {std::string("\x01", 1), 0, "", 0},                     // fewer than 2 bytes
        {std::string("\x00\x00zz", 4), 0, "", 2},               // length 0
        {std::string("\x09\x00" "abc", 5), 0, "", 2},           // runs past the payload
        {std::string("\x05\x00" " ab \0", 7), 0, "ab", 7},      // trimmed, NUL dropped
        {std::string("\x04\x00" "a\xff" "b\0", 6), 0, "a\xef\xbf\xbd" "b", 6},
        {std::string("xx\x02\x00" "Z\0", 6), 2, "Z", 6},
        {std::string("\x02\x00", 2), 5, "", 5},                 // cursor already past the end
    };
    // A stray 0xFF byte comes back as the three-byte UTF-8 replacement character, so the text
    // stays valid.
    for (const auto& c : cases) {
        std::size_t cursor = c.cursor;
        EXPECT_EQ(read_openrgb_string(bytes_of(c.bytes), cursor), c.text);
        EXPECT_EQ(cursor, c.cursor_after);
    }
}

TEST(OpenRgbDescription, ShortDescriptionsAndTheMemoryHint) {
    fake::ControllerSpec dram;
    dram.type = 6;
    dram.name = "Kingston dram stick";
    std::string full = fake::describe_controller(dram);
    auto parsed = parse_openrgb_description(bytes_of(full));
    // The parse sets the memory hint for this type 6 controller. Yet the conversion below still
    // files it as a peripheral and leaves the memory counter at 0.
    EXPECT_TRUE(parsed.memory_hint);
    ASSERT_TRUE(parsed.controller);
    std::uint32_t memory = 0;
    EXPECT_EQ(openrgb_device_from(*parsed.controller, 4, memory).category, "peripheral");  // the name does not classify
    EXPECT_EQ(memory, 0u);

    // Cut just before the mode count: the flag is set, but no device.
    const std::size_t before_modes = full.size() - (2 + 4 + (2 + 7) + 48 + 2 + 2 + 2 + 2);
    // The hint is set from the part read before the cut, so it survives in a description too short
    // to give a controller.
    auto cut = parse_openrgb_description(bytes_of(full.substr(0, before_modes + 5)));
    EXPECT_TRUE(cut.memory_hint);
    EXPECT_FALSE(cut.controller);
}

TEST(OpenRgbDescription, HostileCountsStayBounded) {
    fake::ControllerSpec spec;
    // The first zone declares 2^32-1 LEDs as maximum and count. The second declares a count of
    // 2^32-1 with a maximum of 0. The third declares 70,000 with a minimum of 2^32-1.
    spec.type = 4;
    spec.zones = {{"Huge", 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                  {"Also huge", 1, 0, 0, 0xFFFFFFFFu},
                  {"And more", 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 70000}};
    auto d = device_from(spec);
    // Each zone at most the zone cap, the device at most the device cap: the third gets none.
    ASSERT_EQ(d.zones.size(), 3u);
    EXPECT_EQ(d.zones[0].led_count, halvex::argb_records::MAX_ZONE_LEDS);
    EXPECT_EQ(d.zones[1].led_count, halvex::argb_records::MAX_DEVICE_LEDS - halvex::argb_records::MAX_ZONE_LEDS);
    EXPECT_EQ(d.zones[2].led_count, 0u);
    EXPECT_EQ(d.led_count, halvex::argb_records::MAX_DEVICE_LEDS);
    EXPECT_EQ(d.leds.size(), halvex::argb_records::MAX_DEVICE_LEDS);
    // The limits shown and the colours sent stay within the zone cap too.
    EXPECT_EQ(d.zones[0].leds_max, halvex::argb_records::MAX_ZONE_LEDS);
    // The third zone's minimum is brought down to the zone cap, even though the zone keeps no
    // LEDs.
    EXPECT_EQ(d.zones[2].leds_min, halvex::argb_records::MAX_ZONE_LEDS);
    // openrgb_zone_leds holds the count sent for each zone and matches the capped counts, not the
    // declared ones.
    ASSERT_TRUE(d.openrgb_zone_leds);
    EXPECT_EQ(*d.openrgb_zone_leds, (std::vector<std::uint32_t>{halvex::argb_records::MAX_ZONE_LEDS,
                                                                 halvex::argb_records::MAX_DEVICE_LEDS -
                                                                     halvex::argb_records::MAX_ZONE_LEDS,
                                                                 0u}));

    // A 1 x 1 matrix patched to claim 2^32-1 x 2^32-1 cells: the skip runs past the end, the
    // zone is dropped and nothing after it is read.
    fake::ControllerSpec matrix;
    matrix.zones = {{"M", 1, 1, 1, 1, 1, 1}};
    std::string text = fake::describe_controller(matrix);
    // The search finds the single zone's matrix block, and the eight bytes after its first two are
    // overwritten with 0xFF.
    const std::string cell_block("\x0c\x00\x01\x00\x00\x00\x01\x00\x00\x00", 10);
    const auto at = text.find(cell_block);
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 2, 8, std::string(8, '\xff'));
    auto parsed = parse_openrgb_description(bytes_of(text));
    ASSERT_TRUE(parsed.controller);
    // The LED names, which follow the zones, are lost with the dropped zone because the parse
    // stops there.
    EXPECT_TRUE(parsed.controller->zones.empty());
    EXPECT_TRUE(parsed.controller->led_names.empty());
}

// Names a server gives are kept to a bounded length (cut at a character boundary), and so
// are the names made up for its LEDs.
TEST(OpenRgbDescription, LongNamesAreBounded) {
    using halvex::argb_records::MAX_LED_NAME_BYTES;
    using halvex::argb_records::MAX_NAME_BYTES;
    fake::ControllerSpec spec;
    spec.type = 4;
    spec.name = std::string(1000, 'd');
    spec.vendor = std::string(MAX_NAME_BYTES - 1, 'v') + "\u00e9 and more";  // a two-byte character across the bound
    spec.zones = {{std::string(30000, 'z'), 1, 1, 8, 4}};
    spec.led_names = {std::string(20000, 'l')};
    auto d = device_from(spec);
    EXPECT_EQ(d.name, std::string(MAX_NAME_BYTES, 'd'));
    // The two-byte character would end one byte past the bound, so the cut falls before it and the
    // vendor stays one byte short of the bound.
    EXPECT_EQ(d.vendor, std::string(MAX_NAME_BYTES - 1, 'v'));
    ASSERT_EQ(d.zones.size(), 1u);
    EXPECT_EQ(d.zones[0].name, std::string(MAX_NAME_BYTES, 'z'));
    ASSERT_EQ(d.zones[0].leds.size(), 4u);
    // The server's overlong LED name is cut to the LED-name bound, not to the general name bound.
    EXPECT_EQ(d.zones[0].leds[0].name, std::string(MAX_LED_NAME_BYTES, 'l'));
    // The other three LEDs take made-up names from the 30,000-byte zone name. The cut keeps room
    // for the " #k" suffix, so each number survives.
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_LE(d.zones[0].leds[k].name.size(), MAX_LED_NAME_BYTES);
        EXPECT_EQ(d.zones[0].leds[k].name.substr(d.zones[0].leds[k].name.size() - 3), " #" + std::to_string(k + 1));
    }
    // Short names stay as they are.
    fake::ControllerSpec plain;
    plain.type = 4;
    plain.name = "Desk Strip";
    plain.zones = {{"Strip", 1, 1, 8, 2}};
    auto p = device_from(plain);
    EXPECT_EQ(p.name, "Desk Strip");
    EXPECT_EQ(p.zones[0].leds[1].name, "Strip #2");
}

// A server declaring thousands of zones: each device keeps its first MAX_DEVICE_ZONES, the
// scan's devices MAX_TOTAL_ZONES together (a memory module past that shows no made-up
// lightbar), and the colour counts sent cover the kept zones only.
TEST(OpenRgbDescription, ZoneCountsAreCappedPerDeviceAndAcrossTheScan) {
    using halvex::argb_records::MAX_DEVICE_ZONES;
    using halvex::argb_records::MAX_TOTAL_ZONES;
    fake::ControllerSpec many;
    many.type = 4;
    // 4300 zones with no LEDs, so only the zone caps bind, never the LED caps.
    many.zones.assign(4300, fake::ZoneSpec{"z", 1, 0, 0, 0});
    auto parsed = parse_openrgb_description(bytes_of(fake::describe_controller(many)));
    ASSERT_TRUE(parsed.controller);
    // The parse keeps all 4300 zones; the caps apply only when devices are made.
    ASSERT_EQ(parsed.controller->zones.size(), 4300u);

    // The LED and zone budgets are passed by reference to all six conversions, as one scan would
    // share them, and each call takes from them.
    std::uint32_t memory = 0, leds_left = halvex::argb_records::MAX_TOTAL_LEDS, zones_left = MAX_TOTAL_ZONES;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < 6; ++i) {
        const ArgbDevice d = openrgb_device_from(*parsed.controller, i, memory, leds_left, zones_left);
        SCOPED_TRACE(i);
        // Each device gets MAX_DEVICE_ZONES until the scan's budget runs short, then whatever is
        // left, which may be none.
        const std::size_t expected = std::min<std::size_t>(MAX_DEVICE_ZONES, MAX_TOTAL_ZONES - total);
        ASSERT_EQ(d.zones.size(), expected);
        ASSERT_TRUE(d.openrgb_zone_leds);
        EXPECT_EQ(d.openrgb_zone_leds->size(), expected);
        // Kept zones are numbered from 0 within each device.
        for (std::size_t j = 0; j < d.zones.size(); ++j) EXPECT_EQ(d.zones[j].index, j);
        total += d.zones.size();
    }
    EXPECT_EQ(total, MAX_TOTAL_ZONES);
    EXPECT_EQ(zones_left, 0u);

    fake::ControllerSpec stick;
    stick.type = 1;
    stick.name = "DRAM";
    auto stick_parsed = parse_openrgb_description(bytes_of(fake::describe_controller(stick)));
    ASSERT_TRUE(stick_parsed.controller);
    // With the zone budget spent, a memory stick at index 7 gets no made-up lightbar zone.
    EXPECT_TRUE(openrgb_device_from(*stick_parsed.controller, 7, memory, leds_left, zones_left).zones.empty());
    // One zone of room is enough for the lightbar, and the call takes it.
    std::uint32_t room = 1;
    EXPECT_EQ(openrgb_device_from(*stick_parsed.controller, 7, memory, leds_left, room).zones.size(), 1u);
    EXPECT_EQ(room, 0u);
    // Nor past the scan's LEDs: the lightbar's eight must fit.
    std::uint32_t few_leds = 7;
    room = 1;
    const ArgbDevice without = openrgb_device_from(*stick_parsed.controller, 8, memory, few_leds, room);
    EXPECT_TRUE(without.zones.empty());
    EXPECT_EQ(without.led_count, 0u);
    // Refused for lack of LEDs, the call takes nothing from the LED budget.
    EXPECT_EQ(few_leds, 7u);
}

// The server's LED names run across its zones by the counts it declares: a zone cut to the
// zone cap leaves the names of the next zone where the server put them.
TEST(OpenRgbDescription, LedNamesAfterACappedZoneStayInLine) {
    using halvex::argb_records::MAX_ZONE_LEDS;
    fake::ControllerSpec spec;
    spec.type = 4;
    const std::uint32_t declared = MAX_ZONE_LEDS + 10;
    spec.zones = {{"Long", 1, declared, declared, declared}, {"Short", 1, 2, 2, 2}};
    // One name for every declared LED, so the short zone's names sit at positions declared and
    // declared + 1.
    for (std::uint32_t k = 0; k < declared + 2; ++k) spec.led_names.push_back("N" + std::to_string(k));
    auto d = device_from(spec);
    ASSERT_EQ(d.zones.size(), 2u);
    // Only MAX_ZONE_LEDS of the long zone are kept, yet the names of its ten cut LEDs are still
    // passed over rather than handed to the short zone.
    EXPECT_EQ(d.zones[0].led_count, MAX_ZONE_LEDS);
    EXPECT_EQ(led_names(d.zones[1].leds),
              (std::vector<std::string>{"N" + std::to_string(declared), "N" + std::to_string(declared + 1)}));
}

// Thousands of random, truncated and bit-flipped descriptions: the parser never reads out of
// bounds (the sanitizer build checks) and every result makes a well-formed device.
TEST(OpenRgbDescription, RandomAndDamagedDescriptionsNeverCrash) {
    // A fixed seed makes every run draw the same damaged descriptions.
    std::mt19937 rng(20261214);
    fake::ControllerSpec base;
    base.type = 1;
    base.name = "DRAM";
    base.modes = {{"Direct", 2}, {"Static", 1}};
    base.zones = {{"Z1", 1, 0, 8, 4, 2, 2, {{"S", 0, 0, 2}}}, {"Z2", 1, 1, 1, 1}};
    base.led_names = {"a", "b", "c", "d", "e"};
    base.colour_count = 5;
    const std::string good = fake::describe_controller(base);
    for (int round = 0; round < 6000; ++round) {
        std::string d;
        switch (round % 3) {
            // Rounds take turns among three kinds of input. The first is the good description cut
            // to 8 bytes or more. The second is the good description with one to six bytes
            // overwritten. The third is 8 to 607 random bytes, each 0xFF one time in four and
            // otherwise 0 to 7.
            case 0: d = good.substr(0, 8 + rng() % (good.size() - 7)); break;
            case 1: {
                d = good;
                for (int flips = 1 + rng() % 6; flips > 0; --flips) d[rng() % d.size()] = static_cast<char>(rng());
                break;
            }
            default: {
                d.resize(8 + rng() % 600);
                for (auto& ch : d) ch = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() % 8);
            }
        }
        // The older layouts take the same bytes along their own paths; each zone they give
        // used at least 20 bytes (name length, four u32, matrix length) after the first 8.
        const auto older = parse_openrgb_description(bytes_of(d), static_cast<std::uint32_t>(round % 4));
        if (older.controller) {
            ASSERT_LE(8 + 20 * older.controller->zones.size(), d.size());
        }
        // The default layout's result, when it gives a controller, must also convert into a
        // well-formed device.
        auto parsed = parse_openrgb_description(bytes_of(d));
        if (!parsed.controller) continue;
        std::uint32_t memory = 0;
        auto device = openrgb_device_from(*parsed.controller, static_cast<std::uint32_t>(round), memory);
        std::size_t total = 0;
        for (const auto& z : device.zones) total += z.leds.size();
        // With zones, the flat LED list must be exactly the zones' LEDs. With none, the check
        // passes whatever the list holds, since a zoneless device may carry a made-up LED.
        ASSERT_EQ(device.leds.size(), device.zones.empty() ? device.leds.size() : total);
        // Whatever the damage, the device count stays within the device cap.
        ASSERT_LE(device.led_count, halvex::argb_records::MAX_DEVICE_LEDS);
    }
}
