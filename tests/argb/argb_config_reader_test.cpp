// Reading the lighting configuration: its strictness, the overlay, and which place is read.
#include "argb/argb_config_reader.hpp"

#include <gtest/gtest.h>

#include "argb/argb_config_writer.hpp"
#include "argb_records/led_limits.hpp"
#include "fixture_machine.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

namespace fs = std::filesystem;
using telemetry::testing::TempTree;
using testing::catalog_state;
using testing::read_file;
using Places = testing::ConfigPlacesTree;

// The state after overlaying `text`, or nothing when the text is refused.
std::optional<ArgbState> overlay(const std::string& text) {
    auto config = parse_argb_persistent_config(text);
    if (!config) return std::nullopt;
    ArgbState s = catalog_state();
    apply_argb_persistent_config(*config, s);
    return s;
}

std::string json_of(const ArgbState& s) { return argb_state_to_json(s); }

TEST(ArgbConfigReader, OneMemberChangesOnlyThatMember) {
    auto s = overlay(R"({"global_mode": "rainbow_wave"})");
    ASSERT_TRUE(s);
    ArgbState want = catalog_state();
    want.global_mode = "rainbow_wave";
    EXPECT_EQ(json_of(*s), json_of(want));

    auto r = overlay(R"({"r_gain": 0.5})");
    want = catalog_state();
    want.r_gain = 0.5f;
    EXPECT_EQ(json_of(*r), json_of(want));
}

TEST(ArgbConfigReader, AcceptedAndRefusedTexts) {
    std::string nineteen_nulls = "[null";
    for (int i = 1; i < 19; ++i) nineteen_nulls += ",null";
    std::string eighteen = "[null";
    for (int i = 1; i < 18; ++i) eighteen += ",null";
    std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"{}", true},
        {" \t\r\n{} \n", true},
        {nineteen_nulls + "]", true},
        {eighteen + "]", false},
        {nineteen_nulls + ",null]", false},
        {R"({"global_speed": 5.5})", false},
        {R"({"global_speed": -1})", false},
        {R"({"global_speed": 5.0})", false},
        {R"({"global_speed": 5e0})", false},
        {R"({"global_speed": 4294967296})", false},
        {R"({"global_speed": 4294967295})", true},
        {R"({"global_brightness": 2})", true},
        {R"({"global_brightness": "1"})", false},
        {R"({"sync_all": 1})", false},
        {R"({"sync_all": null, "global_mode": null})", true},
        {R"({"global_mode": "a", "global_mode": "b"})", false},
        {R"({"device_colors": {"x": "#1", "x": "#2"}})", true},
        {R"({"device_calibrations": {"x": {"channel_order": "GRB", "r_gain": 1, "g_gain": 1}}})", false},
        {R"({"device_calibrations": {"x": {"channel_order": "GRB", "r_gain": 1, "g_gain": 1, "b_gain": null}}})", false},
        {R"({"device_calibrations": {"x": {"channel_order": "GRB", "r_gain": 1, "r_gain": 1, "g_gain": 1, "b_gain": 1}}})", false},
        {R"({"device_calibrations": {"x": {"channel_order": "GRB", "r_gain": 1, "g_gain": 1, "b_gain": 1, "extra": [1]}}})", true},
        {R"({"zone_calibrations": {"x": ["GRB", 1, 0.5, 0]}})", true},
        {R"({"zone_calibrations": {"x": ["GRB", 1, 0.5]}})", false},
        {R"({"device_brightness": {"x": null}})", false},
        {R"({"device_speeds": {"x": 3}})", true},
        {R"({"ram_led_colors": {"x": ["#1", 2]}})", false},
        {R"({"other": {"deep": [1, {"a": 2}]}, "other": 3, "global_mode": "static"})", true},
        {R"({"global_mode": "static"} x)", false},
        {"\xEF\xBB\xBF{}", false},
        {"{\"global_mode\": \"\xff\"}", false},
        {"", false},
        {"null", false},
        {"\"text\"", false},
        {"{\"other\": " + deep + "}", false},
        {"// comment\n{}", false},
        // Colours, modes and wire orders no longer than a command may set them.
        {R"({"global_color": ")" + std::string(MAX_COLOR_TEXT_BYTES, '#') + "\"}", true},
        {R"({"global_color": ")" + std::string(MAX_COLOR_TEXT_BYTES + 1, '#') + "\"}", false},
        {R"({"device_modes": {"x": ")" + std::string(MAX_MODE_TEXT_BYTES + 1, 'm') + "\"}}", false},
        {R"({"zone_colors": {"x": ")" + std::string(1000000, 'c') + "\"}}", false},
        {R"({"zone_calibrations": {"x": [")" + std::string(MAX_CHANNEL_ORDER_BYTES + 1, 'R') + "\", 1, 1, 1]}})", false},
        {R"({"ram_led_colors": {"x": ["#1", ")" + std::string(MAX_COLOR_TEXT_BYTES + 1, 'c') + "\"]}})", false},
        {R"({"other": ")" + std::string(100000, 'o') + "\"}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_argb_persistent_config(c.text).has_value(), c.accepted) << c.text.substr(0, 120);
}

TEST(ArgbConfigReader, OverlayRules) {
    // Zone orders: "DEFAULT" and empty come back as "RGB" whenever zone_calibrations is present.
    ArgbState base = catalog_state();
    base.devices[0].zones[1].channel_order = "DEFAULT";
    base.devices[0].zones[2].channel_order = "";
    auto with_empty_map = parse_argb_persistent_config(R"({"zone_calibrations": {}})");
    ArgbState s = base;
    apply_argb_persistent_config(*with_empty_map, s);
    EXPECT_EQ(s.devices[0].zones[1].channel_order, "RGB");
    EXPECT_EQ(s.devices[0].zones[2].channel_order, "RGB");
    s = base;
    apply_argb_persistent_config(*parse_argb_persistent_config("{}"), s);
    EXPECT_EQ(s.devices[0].zones[1].channel_order, "DEFAULT");

    // A "DEFAULT" entry: the device keeps "DEFAULT", the zone gets "RGB".
    s = base;
    apply_argb_persistent_config(
        *parse_argb_persistent_config(R"({"device_calibrations": {"gpu-controller": ["DEFAULT", 0.5, 1, 1]},
                                          "zone_calibrations": {"gpu-controller:0": ["DEFAULT", 0.25, 1, 1]}})"),
        s);
    EXPECT_EQ(s.devices[3].channel_order, "DEFAULT");
    EXPECT_EQ(s.devices[3].r_gain, 0.5f);
    EXPECT_EQ(s.devices[3].zones[0].channel_order, "RGB");
    EXPECT_EQ(s.devices[3].zones[0].r_gain, 0.25f);

    // Motherboard keys are tried for every device's zones: index first, then name.
    s = base;
    apply_argb_persistent_config(
        *parse_argb_persistent_config(R"({"zone_calibrations": {"mobo:0": ["GBR", 0.1, 1, 1],
                                          "mobo:GPU Logo & Lightbar": ["BRG", 1, 1, 1]}})"),
        s);
    EXPECT_EQ(s.devices[3].zones[0].channel_order, "GBR");  // gpu zone index 0
    EXPECT_EQ(s.devices[0].zones[0].channel_order, "GBR");

    // Saved colours become current and target; values are taken unclamped; LED colours go to
    // the first zone and the device's own list.
    s = base;
    apply_argb_persistent_config(
        *parse_argb_persistent_config(R"({"device_colors": {"ram-dimm-1": "#111111", "ram-dimm-1": "#222222"},
                                          "zone_colors": {"mobo-controller:3": "#333333"},
                                          "device_brightness": {"gpu-controller": 2},
                                          "device_speeds": {"gpu-controller": 50},
                                          "ram_led_colors": {"ram-dimm-2": ["#A", "#B", "#C", "#D", "#E", "#F", "#G", "#H", "#I", "#J"],
                                                             "gpu-controller": ["#X", "#Y"]}})"),
        s);
    EXPECT_EQ(s.devices[1].current_color, "#222222");
    EXPECT_EQ(s.devices[1].target_color, "#222222");
    EXPECT_EQ(s.devices[1].zones[0].target_color, "#00E6FF");  // no device value goes to zones
    EXPECT_EQ(s.devices[0].zones[3].current_color, "#333333");
    EXPECT_EQ(s.devices[0].zones[3].target_color, "#333333");
    EXPECT_EQ(s.devices[0].zones[3].leds[0].color, "#00E6FF");  // nor zone colours to LEDs
    EXPECT_EQ(s.devices[3].brightness, 2.0f);
    EXPECT_EQ(s.devices[3].speed, 50u);
    EXPECT_EQ(s.devices[2].leds[7].color, "#H");
    EXPECT_EQ(s.devices[2].zones[0].leds[7].color, "#H");
    EXPECT_EQ(s.devices[3].leds[0].color, "#X");  // any device bearing the id
}

TEST(ArgbConfigReader, RamLedColoursShorterAndLonger) {
    ArgbState s;
    ArgbDevice d;
    d.id = "ram-dimm-1";
    ArgbZone z;
    for (std::uint32_t i = 0; i < 3; ++i) z.leds.push_back({i, "L", "#000000"});
    d.leds = z.leds;
    d.zones.push_back(z);
    s.devices.push_back(d);
    ArgbState five = s;
    apply_argb_persistent_config(*parse_argb_persistent_config(R"({"ram_led_colors": {"ram-dimm-1": ["#1","#2","#3","#4","#5"]}})"), five);
    EXPECT_EQ(five.devices[0].leds[2].color, "#3");
    EXPECT_EQ(five.devices[0].zones[0].leds[2].color, "#3");
    EXPECT_EQ(five.devices[0].leds.size(), 3u);
    ArgbState two = s;
    apply_argb_persistent_config(*parse_argb_persistent_config(R"({"ram_led_colors": {"ram-dimm-1": ["#1","#2"]}})"), two);
    EXPECT_EQ(two.devices[0].leds[1].color, "#2");
    EXPECT_EQ(two.devices[0].leds[2].color, "#000000");
    EXPECT_EQ(two.devices[0].zones[0].leds[2].color, "#000000");
}

TEST(ArgbConfigReader, WriterAndReaderAgree) {
    ArgbState saved = catalog_state();
    saved.sync_all = false;
    saved.global_mode = "static";
    saved.devices[0].current_color = "#123456";
    saved.devices[0].zones[1].channel_order = "GRB";
    saved.devices[0].zones[1].current_color = "#654321";
    saved.devices[1].leds[3].color = "#FF00FF";
    saved.devices[3].brightness = 0.3f;
    auto config = parse_argb_persistent_config(serialize_argb_persistent_config(build_persistent_config(saved)));
    ASSERT_TRUE(config);
    ArgbState restored = catalog_state();
    apply_argb_persistent_config(*config, restored);
    EXPECT_FALSE(restored.sync_all);
    EXPECT_EQ(restored.global_mode, "static");
    EXPECT_EQ(restored.devices[0].target_color, "#123456");
    EXPECT_EQ(restored.devices[0].zones[1].channel_order, "GRB");
    EXPECT_EQ(restored.devices[0].zones[1].target_color, "#654321");
    EXPECT_EQ(restored.devices[1].leds[3].color, "#FF00FF");
    EXPECT_EQ(restored.devices[1].zones[0].leds[3].color, "#FF00FF");
    EXPECT_EQ(restored.devices[3].brightness, 0.3f);
}

// A device a server described: an LED strip of one zone of two LEDs, identified by its name
// (its HID path changes with every detection).
ArgbDevice described_strip(std::string id, const std::string& name, std::uint32_t index) {
    ArgbDevice d;
    d.id = std::move(id);
    d.name = name;
    d.category = "ledstrip";
    d.openrgb_index = index;
    d.server_identity = ServerDeviceIdentity{4, name, "", "1.0", "", "HID: /dev/hidraw" + std::to_string(index)};
    ArgbZone z;
    z.name = "Z";
    z.led_count = 2;
    z.leds = {{0, "a", "#00E6FF"}, {1, "b", "#00E6FF"}};
    d.zones = {z};
    d.leds = z.leds;
    d.led_count = 2;
    d.openrgb_zone_leds = std::vector<std::uint32_t>{2};
    return d;
}

void saved_look(ArgbDevice& d, const std::string& colour, const std::string& order) {
    d.current_color = d.target_color = colour;
    d.mode = "static";
    d.channel_order = order;
    d.zones[0].current_color = d.zones[0].target_color = colour;
    d.zones[0].channel_order = order;
}

// The program starts with another list than it saved: a keyboard gone before the strip, a
// cooler come after the fan. Each device finds its own settings, the cooler none.
TEST(ArgbConfigReader, SavedSettingsFollowTheDeviceTheFileIdentifies) {
    ArgbState saved;
    saved.sync_all = false;
    saved.devices = {described_strip("argb-dev-0", "Keyboard", 0), described_strip("argb-dev-1", "Strip", 1),
                     described_strip("argb-dev-2", "Fan", 2)};
    saved_look(saved.devices[0], "#111111", "GRB");
    saved_look(saved.devices[1], "#222222", "BGR");
    saved_look(saved.devices[2], "#333333", "BRG");
    const std::string text = serialize_argb_persistent_config(build_persistent_config(saved));
    // After the nineteen members, where a reader that knows only them passes it over.
    EXPECT_GT(text.find("\"device_identities\": {"), text.find("\"ram_led_colors\""));

    ArgbState now;
    now.devices = {described_strip("argb-dev-0", "Strip", 0), described_strip("argb-dev-1", "Fan", 1),
                   described_strip("argb-dev-2", "Cooler", 2)};
    const ArgbState defaults = now;
    auto config = parse_argb_persistent_config(text);
    ASSERT_TRUE(config);
    apply_argb_persistent_config(*config, now);
    EXPECT_EQ(now.devices[0].target_color, "#222222");
    EXPECT_EQ(now.devices[0].channel_order, "BGR");
    EXPECT_EQ(now.devices[0].zones[0].target_color, "#222222");
    EXPECT_EQ(now.devices[0].zones[0].channel_order, "BGR");
    EXPECT_EQ(now.devices[1].target_color, "#333333");
    EXPECT_EQ(now.devices[1].zones[0].channel_order, "BRG");
    // The cooler takes nothing of what argb-dev-2 was saved with; a zone without an entry of its
    // own gets "RGB", as the reader gives every such zone.
    ArgbDevice cooler = defaults.devices[2];
    cooler.zones[0].channel_order = "RGB";
    std::string want, got;
    serialize_argb_device(want, cooler);
    serialize_argb_device(got, now.devices[2]);
    EXPECT_EQ(got, want);

    // Written again, the file says what each id now stands for.
    const auto again = parse_argb_persistent_config(serialize_argb_persistent_config(build_persistent_config(now)));
    ASSERT_TRUE(again && again->device_identities);
    EXPECT_EQ(again->device_identities->at("argb-dev-0").identity.name, "Strip");
    EXPECT_EQ(again->device_identities->at("argb-dev-2").position, 2u);
}

// What the file cannot tell by identity goes by id: a file written before identities were
// recorded, one whose record cannot be used (the rest of the file still is), and a device the
// catalog made up.
TEST(ArgbConfigReader, WithoutAUsableIdentitySettingsGoById) {
    const std::string colours = R"("device_colors": {"argb-dev-0": "#111111", "mobo-controller": "#444444"})";
    const std::vector<std::string> texts = {
        "{" + colours + "}",
        "{" + colours + R"(, "device_identities": 5})",
        "{" + colours + R"(, "device_identities": {"argb-dev-0": {"position": 0, "type": 4, "name": "Keyboard"}}})",
    };
    for (const auto& text : texts) {
        ArgbState now;
        now.devices = {described_strip("argb-dev-0", "Strip", 0)};
        now.devices.emplace_back().id = "mobo-controller";
        auto config = parse_argb_persistent_config(text);
        ASSERT_TRUE(config) << text;
        apply_argb_persistent_config(*config, now);
        EXPECT_EQ(now.devices[0].target_color, "#111111") << text;
        EXPECT_EQ(now.devices[1].target_color, "#444444") << text;
    }
    // With a usable record saying argb-dev-0 was the keyboard, the strip now there takes none of
    // it; the board, made up, still goes by its id.
    ArgbState now;
    now.devices = {described_strip("argb-dev-0", "Strip", 0)};
    now.devices.emplace_back().id = "mobo-controller";
    auto config = parse_argb_persistent_config(
        "{" + colours +
        R"(, "device_identities": {"argb-dev-0": {"position": 0, "type": 4, "name": "Keyboard", "description": "",)"
        R"( "version": "1.0", "serial": "", "location": "HID: /dev/hidraw9"}}})");
    ASSERT_TRUE(config);
    apply_argb_persistent_config(*config, now);
    EXPECT_EQ(now.devices[0].target_color, "#00E6FF");
    EXPECT_EQ(now.devices[1].target_color, "#444444");
}

TEST(LoadArgbConfig, FirstPlaceThatExistsIsTheOnlyOneRead) {
    struct Case {
        std::optional<std::string> program, appdata, current;
        std::string want_mode;
    };
    const std::string good_b = R"({"global_mode": "b"})", good_c = R"({"global_mode": "c"})";
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, "thermal_aura"},
        {R"({"global_mode": "a"})", good_b, good_c, "a"},
        {std::nullopt, good_b, good_c, "b"},
        {std::nullopt, std::nullopt, good_c, "c"},
        {R"({"global_mode": "a",)", good_b, good_c, "thermal_aura"},  // damaged first place: nothing restored
        {R"({"global_mode": "a", "global_speed": 1.5})", good_b, good_c, "thermal_aura"},
        {std::nullopt, "\xff\xfe", good_c, "thermal_aura"},
    };
    for (const auto& c : cases) {
        Places p;
        if (c.program) p.tree.write("app/argb_config.json", *c.program);
        if (c.appdata) p.tree.write("home/appdata/Brimsen/argb_config.json", *c.appdata);
        if (c.current) p.tree.write("work/argb_config.json", *c.current);
        ArgbState s;
        load_argb_config(s, p.places);
        EXPECT_EQ(s.global_mode, c.want_mode) << c.program.value_or("-");
        EXPECT_TRUE(fs::is_directory(p.tree.path("home/appdata/Brimsen")));  // made on every read
    }
}

TEST(LoadArgbConfig, FolderOversizeAndSymlinkedFiles) {
    {
        Places p;  // a folder of that name in the first place is no copy: the next place's is read
        p.tree.mkdir("app/argb_config.json");
        p.tree.write("home/appdata/Brimsen/argb_config.json", R"({"global_mode": "b"})");
        ArgbState s;
        load_argb_config(s, p.places);
        EXPECT_EQ(s.global_mode, "b");
    }
    {
        Places p;  // folders in the first two places, a link to a folder in the third: nothing
        p.tree.mkdir("app/argb_config.json");
        p.tree.mkdir("home/appdata/Brimsen/argb_config.json");
        p.tree.mkdir("folder");
        fs::create_directory_symlink(p.tree.path("folder"), p.tree.path("work/argb_config.json"));
        ArgbState s;
        load_argb_config(s, p.places);
        EXPECT_EQ(s.global_mode, "thermal_aura");
    }
    {
        Places p;  // a folder in the first place, a copy in the current folder
        p.tree.mkdir("app/argb_config.json");
        p.tree.write("work/argb_config.json", R"({"global_mode": "c"})");
        ArgbState s;
        load_argb_config(s, p.places);
        EXPECT_EQ(s.global_mode, "c");
    }

    {
        Places p;  // a link to a file is read as that file
        p.tree.write("elsewhere.json", R"({"global_mode": "linked"})");
        fs::create_symlink(p.tree.path("elsewhere.json"), p.tree.path("app/argb_config.json"));
        ArgbState s;
        load_argb_config(s, p.places);
        EXPECT_EQ(s.global_mode, "linked");
    }
}

// A file the reader refuses for what it holds (too large, damaged, not the format, a text
// longer than any setter makes) is renamed aside and named in the log: the next save writes a
// fresh file and the refused one stays as it was. A file that is only unreachable, and a
// good one, stay where they are.
TEST(LoadArgbConfig, ARefusedFileIsKeptAsideAndNamedInTheLog) {
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"over 4 MiB", R"({"global_mode": "big", "other": ")" + std::string(kMaxArgbConfigBytes, 'x') + "\"}"},
        {"damaged", R"({"global_mode": "static", "global_color": "#070000")"},
        {"not UTF-8", "{\"global_mode\": \"\xff\"}"},
        {"a 1 MB colour", R"({"global_mode": "static", "global_color": ")" + std::string(1000000, 'f') + "\"}"},
    };
    for (const auto& [what, text] : refused) {
        SCOPED_TRACE(what);
        Places p;
        p.tree.write("app/argb_config.json", text);
        p.tree.write("home/appdata/Brimsen/argb_config.json", R"({"global_mode": "b"})");
        std::vector<std::string> log;
        ArgbState s;
        load_argb_config(s, p.places, [&](std::string_view line) { log.emplace_back(line); });
        EXPECT_EQ(s.global_mode, "thermal_aura");  // nothing restored, no later place read
        EXPECT_FALSE(fs::exists(p.tree.path("app/argb_config.json")));
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(p.tree.path("app")))
            if (e.path().filename().string().starts_with("argb_config.json.rejected-")) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), text);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(kept[0].string()), std::string::npos) << log[0];
        EXPECT_NE(log[0].find(p.tree.path("app/argb_config.json")), std::string::npos) << log[0];
        EXPECT_TRUE(log[0].starts_with("[ARGB Config] ")) << log[0];

        // The next save writes a fresh file and leaves the kept one alone.
        s.global_mode = "static";
        EXPECT_TRUE(save_argb_config(s, p.places).empty());
        EXPECT_NE(p.program_file().find("\"static\""), std::string::npos);
        EXPECT_EQ(read_file(kept[0]), text);

        // A second refused file in the same second gets a name of its own.
        p.tree.write("app/argb_config.json", text);
        load_argb_config(s, p.places, [&](std::string_view line) { log.emplace_back(line); });
        std::size_t rejected = 0;
        for (const auto& e : fs::directory_iterator(p.tree.path("app")))
            rejected += e.path().filename().string().starts_with("argb_config.json.rejected-");
        EXPECT_EQ(rejected, 2u);
        EXPECT_EQ(read_file(kept[0]), text);
    }

    {
        Places p;  // a good file stays where it is, without a word
        p.tree.write("app/argb_config.json", R"({"global_mode": "a"})");
        std::vector<std::string> log;
        ArgbState s;
        load_argb_config(s, p.places, [&](std::string_view line) { log.emplace_back(line); });
        EXPECT_EQ(s.global_mode, "a");
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(fs::exists(p.tree.path("app/argb_config.json")));
    }
    {
        Places p;  // a link: the file it names is kept aside, the link then names nothing
        p.tree.write("elsewhere/real.json", "{broken");
        fs::create_symlink(p.tree.path("elsewhere/real.json"), p.tree.path("app/argb_config.json"));
        std::vector<std::string> log;
        ArgbState s;
        load_argb_config(s, p.places, [&](std::string_view line) { log.emplace_back(line); });
        EXPECT_FALSE(fs::exists(p.tree.path("elsewhere/real.json")));
        std::size_t rejected = 0;
        for (const auto& e : fs::directory_iterator(p.tree.path("elsewhere")))
            rejected += e.path().filename().string().starts_with("real.json.rejected-");
        EXPECT_EQ(rejected, 1u);
        EXPECT_EQ(log.size(), 1u);
    }
}

}  // namespace
}  // namespace halvex::argb
