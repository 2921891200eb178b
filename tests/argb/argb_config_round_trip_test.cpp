// The lighting configuration always reads back what it wrote: numbers beyond the float range,
// non-finite floats in the state, texts that only look like JSON, and a write -> read -> write
// round trip over a spread of texts the reader accepts.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

#include "argb/argb_config_reader.hpp"
#include "argb/argb_config_writer.hpp"
#include "argb_records/led_limits.hpp"
#include "fixture_machine.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

namespace fs = std::filesystem;
using testing::catalog_state;
using Places = testing::ConfigPlacesTree;

std::string reproducer(const std::string& name) {
    return testing::read_file(testing::kGoldenDir + "/config_reproducers/" + name);
}

ArgbDevice& device(ArgbState& s, const std::string& id) {
    for (auto& d : s.devices)
        if (d.id == id) return d;
    throw std::runtime_error("no device " + id);
}

// Numbers beyond the 32-bit float range are held where the setters hold brightness and gains;
// numbers within it are taken as they stand.
TEST(ArgbConfigRoundTrip, NumbersBeyondTheFloatRangeAreHeldToTheSettersRange) {
    using Pick = std::function<std::optional<float>(const ArgbPersistentConfig&)>;
    const Pick mobo_brightness = [](const ArgbPersistentConfig& c) { return c.device_brightness->at("mobo-controller"); };
    const Pick zone_brightness = [](const ArgbPersistentConfig& c) { return c.zone_brightness->at("mobo-controller:0"); };
    const Pick g_gain = [](const ArgbPersistentConfig& c) { return c.g_gain; };
    const Pick global_brightness = [](const ArgbPersistentConfig& c) { return c.global_brightness; };
    const Pick cal_r = [](const ArgbPersistentConfig& c) { return c.zone_calibrations->at("z").r_gain; };
    const Pick cal_g = [](const ArgbPersistentConfig& c) { return c.zone_calibrations->at("z").g_gain; };
    const Pick cal_b = [](const ArgbPersistentConfig& c) { return c.device_calibrations->at("d").b_gain; };
    struct Case {
        std::string text;
        Pick pick;
        float want;
    };
    const std::string cal = R"({"zone_calibrations": {"z": ["GRB", 1e39, -1e39, 0.5]}})";
    const std::vector<Case> cases = {
        {reproducer("device_brightness_1e39.json"), mobo_brightness, 1.0f},
        {reproducer("g_gain_forty_nines.json"), g_gain, 1.0f},
        {R"({"device_brightness": {"mobo-controller": -1e39}})", mobo_brightness, 0.0f},
        {R"({"zone_brightness": {"mobo-controller:0": 3.5e38}})", zone_brightness, 1.0f},
        {R"({"global_brightness": 1.7e308})", global_brightness, 1.0f},
        {R"({"global_brightness": -1.7e308})", global_brightness, 0.0f},
        {cal, cal_r, 1.0f},
        {cal, cal_g, 0.0f},
        {R"({"device_calibrations": {"d": {"channel_order": "RGB", "r_gain": 1, "g_gain": 1, "b_gain": 1e39}}})", cal_b,
         1.0f},
        // In range: as it stands, however odd.
        {R"({"global_brightness": 2})", global_brightness, 2.0f},
        {R"({"g_gain": 3.4028235e38})", g_gain, FLT_MAX},  // the largest float as written: above it as a double
        {R"({"g_gain": 3.40282356e38})", g_gain, FLT_MAX},
        {R"({"g_gain": 3.40282357e38})", g_gain, 1.0f},  // past halfway to the next: an infinity as a float
        {R"({"g_gain": -3.4028235e38})", g_gain, -FLT_MAX},
        {R"({"g_gain": 1e-50})", g_gain, 0.0f},
    };
    for (const auto& c : cases) {
        auto config = parse_argb_persistent_config(c.text);
        ASSERT_TRUE(config) << c.text;
        EXPECT_EQ(c.pick(*config), std::optional<float>(c.want)) << c.text;
    }
}

// The whole cycle of the lost configuration: a file with an out-of-range brightness is loaded,
// a setting is changed and saved, and the next start still finds every setting.
TEST(ArgbConfigRoundTrip, AnOutOfRangeNumberNeverLosesTheNextSave) {
    for (const char* name : {"device_brightness_1e39.json", "g_gain_forty_nines.json"}) {
        SCOPED_TRACE(name);
        Places p;
        p.tree.write("app/argb_config.json", reproducer(name));
        ArgbState first = catalog_state();
        load_argb_config(first, p.places);
        first.devices[0].mode = "breathing";  // a change the user makes afterwards
        save_argb_config(first, p.places);
        ASSERT_TRUE(parse_argb_persistent_config(p.program_file())) << p.program_file();

        EXPECT_EQ(device(first, "mobo-controller").brightness, 1.0f);  // 1e39, held as the setter would
        ArgbState next = catalog_state();
        load_argb_config(next, p.places);
        EXPECT_EQ(next.devices[0].mode, "breathing");
        EXPECT_EQ(device(next, "mobo-controller").brightness, device(first, "mobo-controller").brightness);
        EXPECT_EQ(next.g_gain, first.g_gain);
        EXPECT_EQ(next.global_mode, first.global_mode);
    }
}

// A state holding non-finite floats (from anywhere) is written as the setters would hold them,
// and the text reads back: null inside a map or a calibration entry would lose the whole file.
TEST(ArgbConfigRoundTrip, NonFiniteFloatsAreWrittenAsTheSettersWouldHoldThem) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    ArgbState s = catalog_state();
    s.global_brightness = -inf;
    s.r_gain = nan;
    s.g_gain = inf;
    ArgbDevice& mobo = device(s, "mobo-controller");
    mobo.brightness = inf;
    mobo.r_gain = nan;
    mobo.b_gain = -inf;
    mobo.zones[0].brightness = nan;
    mobo.zones[0].g_gain = inf;
    const std::string text = serialize_argb_persistent_config(build_persistent_config(s));
    EXPECT_EQ(text.find("null"), std::string::npos);

    auto config = parse_argb_persistent_config(text);
    ASSERT_TRUE(config) << text;
    ArgbState restored = catalog_state();
    apply_argb_persistent_config(*config, restored);
    EXPECT_EQ(restored.global_brightness, 0.0f);
    EXPECT_EQ(restored.r_gain, 0.0f);
    EXPECT_EQ(restored.g_gain, 1.0f);
    const ArgbDevice& back = device(restored, "mobo-controller");
    EXPECT_EQ(back.brightness, 1.0f);
    EXPECT_EQ(back.r_gain, 0.0f);
    EXPECT_EQ(back.b_gain, 0.0f);
    EXPECT_EQ(back.zones[0].brightness, 0.0f);
    EXPECT_EQ(back.zones[0].g_gain, 1.0f);
}

// A NUL byte ends the text for the JSON reader; what follows must not be ignored.
TEST(ArgbConfigRoundTrip, TextsWithANulByteAreRefusedWhole) {
    const std::string after = reproducer("nul_after_object.json");
    ASSERT_NE(after.find('\0'), std::string::npos);
    for (const std::string& text : {after, std::string("{\"global_mode\": \"static\"}\0", 26),
                                    std::string("{\"global_mode\": \"st\0atic\"}", 26)}) {
        EXPECT_FALSE(parse_argb_persistent_config(text)) << text.size();
    }
    // Written as an escape, a NUL inside a text is an ordinary character.
    auto escaped = parse_argb_persistent_config(R"({"global_mode": "st\u0000atic"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(*escaped->global_mode, std::string("st\0atic", 7));

    Places p;
    p.tree.write("app/argb_config.json", after);
    ArgbState s = catalog_state();
    load_argb_config(s, p.places);
    EXPECT_EQ(s.global_mode, catalog_state().global_mode);
}

// Texts the reader accepts, drawn at random from the format's corners: both forms, every
// member, nulls, unknown members, duplicate map keys, escapes, and numbers of every shape.
class AcceptedTexts {
public:
    explicit AcceptedTexts(unsigned seed) : rng_(seed) {}

    std::string next() {
        if (chance(4)) {
            std::string out = "[";
            for (std::size_t i = 0; i < kMembers.size(); ++i) {
                if (i) out += space() + "," + space();
                out += chance(5) ? "null" : member_value(i);
            }
            return out + "]";
        }
        std::string out = "{" + space();
        bool first = true;
        auto add = [&](const std::string& key, const std::string& value) {
            if (!first) out += "," + space();
            first = false;
            out += "\"" + key + "\"" + space() + ":" + space() + value;
        };
        for (std::size_t i = 0; i < kMembers.size(); ++i) {
            if (chance(4)) continue;
            if (chance(6)) add("unknown_" + std::to_string(i), R"({"nested": [1, {"a": null}], "f": 1e300})");
            add(kMembers[i], chance(8) ? "null" : member_value(i));
        }
        return out + space() + "}";
    }

private:
    static constexpr std::array<const char*, 19> kMembers = {
        "sync_all",          "global_mode",   "global_color",      "global_brightness", "global_speed",
        "channel_order",     "r_gain",        "g_gain",            "b_gain",            "device_calibrations",
        "zone_calibrations", "device_colors", "device_modes",      "device_brightness", "device_speeds",
        "zone_colors",       "zone_modes",    "zone_brightness",   "ram_led_colors"};

    bool chance(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }
    template <typename T>
    T pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
    }
    std::string space() { return pick<std::string>({"", "", " ", "\n  ", "\t", "\r\n"}); }

    std::string text() {
        static const std::vector<std::string> texts = {
            "", "#00E6FF", "static", "DEFAULT", "GRB", "mobo:0", "mobo-controller:1", "a:b:c", "\\u0000x",
            "\\\"quoted\\\"", "back\\\\slash", "\\u00e9t\\u00e9", "\\ud83d\\ude00", "tab\\there", "\xC3\xA9", "\\/"};
        if (chance(4)) {
            std::string random;
            for (int n = std::uniform_int_distribution<int>(0, 12)(rng_); n > 0; --n)
                random += static_cast<char>(std::uniform_int_distribution<int>('a', 'z')(rng_));
            return "\"" + random + "\"";
        }
        return "\"" + pick(texts) + "\"";
    }
    std::string number() {
        static const std::vector<std::string> numbers = {
            "0", "1", "-1", "-0.0", "0.85", "2", "1e39", "-1e39", "1.7e308", "-1.7e308", "3.4028235e38",
            "3.4028236e38", "-3.4028235e38", "1.17549435e-38", "1e-45", "1e-50", "0.1", "123456789", "1E2",
            "9999999999999999999999999999999999999999", "18446744073709551616", "-9223372036854775809", "5e-1"};
        if (chance(3)) {
            char buf[64];
            const double v = std::uniform_real_distribution<double>(-4.0, 4.0)(rng_) *
                             std::pow(10.0, std::uniform_int_distribution<int>(-40, 40)(rng_));
            std::snprintf(buf, sizeof buf, "%.*g", std::uniform_int_distribution<int>(1, 17)(rng_), v);
            return buf;
        }
        return pick(numbers);
    }
    std::string whole() {
        if (chance(2)) return std::to_string(std::uniform_int_distribution<std::uint32_t>()(rng_));
        return pick<std::string>({"0", "1", "10", "4294967295"});
    }
    std::string calibration() {
        if (chance(3)) return "[" + text() + "," + number() + "," + number() + "," + number() + "]";
        std::string extra = chance(3) ? R"("note": [1, 2], )" : "";
        return "{" + extra + R"("b_gain": )" + number() + R"(, "channel_order": )" + text() + R"(, "r_gain": )" +
               number() + R"(, "g_gain": )" + number() + "}";
    }
    std::string map_of(const std::function<std::string()>& value) {
        std::string out = "{";
        const int n = std::uniform_int_distribution<int>(0, 4)(rng_);
        for (int i = 0; i < n; ++i) {
            if (i) out += "," + space();
            out += text() + ":" + space() + value();
        }
        return out + "}";
    }
    std::string list_of_texts() {
        std::string out = "[";
        for (int n = std::uniform_int_distribution<int>(0, 3)(rng_), i = 0; i < n; ++i) out += (i ? "," : "") + text();
        return out + "]";
    }
    std::string member_value(std::size_t index) {
        switch (index) {
            case 0: return chance(2) ? "true" : "false";
            case 1: case 2: case 5: return text();
            case 3: case 6: case 7: case 8: return number();
            case 4: return whole();
            case 9: case 10: return map_of([this] { return calibration(); });
            case 11: case 12: case 15: case 16: return map_of([this] { return text(); });
            case 13: case 17: return map_of([this] { return number(); });
            case 14: return map_of([this] { return whole(); });
            default: return map_of([this] { return list_of_texts(); });
        }
    }

    std::mt19937 rng_;
};

TEST(ArgbConfigRoundTrip, WriteReadWriteGivesTheSameText) {
    AcceptedTexts texts(20261215);
    for (int i = 0; i < 2000; ++i) {
        const std::string input = texts.next();
        auto read = parse_argb_persistent_config(input);
        ASSERT_TRUE(read) << "the generator made a text the reader refuses:\n" << input;
        const std::string written = serialize_argb_persistent_config(*read);
        auto reread = parse_argb_persistent_config(written);
        ASSERT_TRUE(reread) << "refused what was written from:\n" << input << "\nwritten:\n" << written;
        EXPECT_EQ(serialize_argb_persistent_config(*reread), written) << input;
    }
}

// The caps on what the state holds keep every file the writer writes within what its reader
// takes: a state at every cap (a server's full count of devices and zones, every LED, names at
// their bound and colours, modes and orders at theirs, each character one that the JSON text
// writes six bytes for) is written below the reader's limit and reads back as it was.
TEST(ArgbConfigRoundTrip, AStateAtEveryCapIsWrittenWithinTheReadersLimit) {
    const std::string name(MAX_NAME_BYTES, '\x01');
    const std::string color(MAX_COLOR_TEXT_BYTES, '\x01');
    const std::string mode(MAX_MODE_TEXT_BYTES, '\x01');
    const std::string order(MAX_CHANNEL_ORDER_BYTES, '\x01');
    const std::string identity(MAX_IDENTITY_TEXT_BYTES, '\x01');
    auto zone_at = [&](std::uint32_t index) {
        ArgbZone z;
        z.index = index;
        const std::string number = std::to_string(index);  // distinct names: each one more key
        z.name = number + name.substr(number.size());
        z.current_color = color;
        z.mode = mode;
        z.channel_order = order;
        return z;
    };
    ArgbState s;
    s.global_color = color;
    s.global_mode = mode;
    s.channel_order = order;
    // The server's devices: 256, sharing the scan's zones; the first two are memory modules
    // holding every LED, each with its colour.
    std::uint32_t zones_left = MAX_TOTAL_ZONES;
    for (std::uint32_t i = 0; i < 256; ++i) {
        ArgbDevice d;
        d.id = "argb-dev-" + std::to_string(i) + "-" + std::to_string(i + 2);
        d.category = i < 2 ? "dram" : "peripheral";
        d.server_identity = ServerDeviceIdentity{static_cast<std::int32_t>(i) - 128, identity, identity, identity,
                                                 identity, identity};
        d.current_color = color;
        d.mode = mode;
        d.channel_order = order;
        const std::uint32_t zones = std::min(MAX_DEVICE_ZONES, zones_left);
        zones_left -= zones;
        for (std::uint32_t j = 0; j < zones; ++j) d.zones.push_back(zone_at(j));
        if (i < 2) {
            d.leds.resize(MAX_TOTAL_LEDS / 2);
            for (auto& led : d.leds) led.color = color;
        }
        s.devices.push_back(std::move(d));
    }
    // The devices the catalog makes up beside them: the board, memory modules, the graphics card.
    for (const char* id : {"mobo-controller", "ram-dimm-1", "ram-dimm-2", "ram-dimm-3", "ram-dimm-4", "gpu-controller"}) {
        ArgbDevice d;
        d.id = id;
        d.category = std::string(id).starts_with("mobo") ? "motherboard" : "peripheral";
        d.current_color = color;
        d.mode = mode;
        d.channel_order = order;
        for (std::uint32_t j = 0; j < 4; ++j) d.zones.push_back(zone_at(j));
        s.devices.push_back(std::move(d));
    }

    const std::string text = serialize_argb_persistent_config(build_persistent_config(s));
    EXPECT_LE(text.size(), kMaxArgbConfigBytes);
    std::printf("[ measure  ] a state at every cap saves as %zu bytes (the reader takes %zu)\n", text.size(),
                kMaxArgbConfigBytes);
    const auto back = parse_argb_persistent_config(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(serialize_argb_persistent_config(*back), text);

    // Through the files: what is saved is what the next start reads.
    Places p;
    EXPECT_TRUE(save_argb_config(s, p.places).empty());
    ArgbState next = s;
    for (auto& d : next.devices) {
        d.current_color = d.mode = "x";
        for (auto& z : d.zones) z.current_color = z.mode = "x";
    }
    std::vector<std::string> log;
    load_argb_config(next, p.places, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(serialize_argb_persistent_config(build_persistent_config(next)), text);
}

// Should the state ever hold more than its reader takes, the writer leaves the files as they
// were (a state the reader can read) and says why, instead of writing a file that would be
// refused at the next start.
TEST(ArgbConfigRoundTrip, AConfigurationTheReaderWouldRefuseIsNotWritten) {
    Places p;
    ArgbState small;
    small.global_mode = "static";
    ASSERT_TRUE(save_argb_config(small, p.places).empty());
    const std::string before = p.program_file();
    ArgbState huge;
    huge.global_color = std::string(kMaxArgbConfigBytes, 'c');
    const auto failures = save_argb_config(huge, p.places);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("not saved"), std::string::npos) << failures[0];
    EXPECT_EQ(p.program_file(), before);
    EXPECT_EQ(p.appdata_file(), before);
}

}  // namespace
}  // namespace halvex::argb
