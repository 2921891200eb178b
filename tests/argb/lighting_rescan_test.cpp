// The lighting rescan: without the module nothing changes; with it the Conflict Guard runs,
// the caches and the custom-mode set are emptied, and a fresh state replaces the stored one
// and is pushed. Also against the fake OpenRGB server and a real configuration file.
#include "argb/lighting_rescan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb/argb_config_reader.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "../telemetry/fixture_tree.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

namespace fake = halvex::fake_openrgb;
using argb_hardware::HardwareScan;
using argb_hardware::RgbTriple;
using Strings = std::vector<std::string>;

// Builds a scan holding only the GPU lighting device, so the graphics name a state carries shows
// which scan it came from: the fakes scan "fresh gpu", while fill() caches "cached gpu".
HardwareScan scan_with_gpu(const std::string& gpu) {
    HardwareScan scan;
    scan.devices.push_back(argb_hardware::build_gpu_lighting_device(gpu));
    scan.motherboard_name = "Board";
    scan.gpu_name = gpu;
    return scan;
}

// A held state that differs from a fresh build in what the configuration does not carry.
ArgbState old_state() {
    // Starts from a default state and changes three fields. Tests compare the stored state's JSON
    // against this to prove a rescan left it alone, and a fresh build must replace "#FF3300" with
    // the default "#00E6FF".
    ArgbState s;
    s.gpu_name = "old gpu";
    s.global_mode = "static";
    s.current_thermal_color = "#FF3300";
    return s;
}

// Fakes that record every call in order, with what they saw when called.
struct RescanRecorder {
    // Each fake appends one name when it runs, and tests compare the whole vector, so the exact
    // order of the rescan's steps is checked, not just which steps happened.
    Strings calls;
    Strings lines;
    // What the process-killing fake returns. A non-empty list makes the rescan write one Conflict
    // Guard line; an empty one writes none.
    Strings closed;
    // The answer of module_installed. False takes the path that only builds a state, with no
    // guard, reset or push.
    bool installed = true;
    argb_hardware::HardwareScanStatics caches;
    ArgbStatics statics;
    // A copy of the last state handed to push_state_to_hardware; stays empty if no push happened.
    std::optional<ArgbState> pushed;

    // Takes each cache's lock only briefly. It is called from inside the fakes, so it reports
    // whether both caches were empty at that exact step.
    bool caches_empty() {
        bool scan_empty = !caches.HARDWARE_SCAN_CACHE.lock()->has_value();
        bool ram_empty = !caches.RAM_MODULE_CACHE->lock()->has_value();
        return scan_empty && ram_empty;
    }

    // The callables capture this, so the recorder must outlive them and stay where it is. Load
    // sets global_mode to "breathing", so a reply in "breathing" shows the configuration step ran
    // after the scan.
    ArgbServices services() {
        ArgbServices s;
        s.scan_lighting_hardware = [this] {
            calls.push_back(caches_empty() ? "scan (caches empty)" : "scan (caches held)");
            return scan_with_gpu("fresh gpu");
        };
        s.load_argb_config = [this](ArgbState& state) {
            calls.push_back("load");
            state.global_mode = "breathing";
        };
        s.ensure_effect_engine = [this] { calls.push_back("engine"); };
        s.spawn_config_save = [this](const ArgbState&) { calls.push_back("spawn save"); };
        s.save_argb_config = [this](const ArgbState&) { calls.push_back("save"); };
        s.push_state_to_hardware = [this](const ArgbState& state) {
            calls.push_back("push");
            pushed = state;
        };
        return s;
    }

    // scan_statics points at this recorder's own caches. These are the caches the rescan empties
    // and that caches_empty() inspects.
    RescanServices rescan() {
        RescanServices r;
        r.module_installed = [this] {
            calls.push_back("status");
            return installed;
        };
        r.stop_conflicting_services = [this] { calls.push_back("stop services"); };
        r.kill_conflicting_processes = [this] {
            calls.push_back("kill processes");
            return closed;
        };
        r.reset_openrgb_custom_modes = [this] {
            calls.push_back(caches_empty() ? "reset modes (caches empty)" : "reset modes (caches held)");
        };
        r.scan_statics = &caches;
        // Records "log" in calls as well as keeping the text, so the log line's place among the
        // other steps is checked too.
        r.out = [this](std::string_view line) {
            calls.push_back("log");
            lines.emplace_back(line);
        };
        return r;
    }

    // Fills the state slot and both caches (a cached scan and a list of two RAM modules), so each
    // test can see whether the rescan cleared them or left them.
    void fill() {
        *statics.ARGB_STATE.lock() = old_state();
        *caches.HARDWARE_SCAN_CACHE.lock() = scan_with_gpu("cached gpu");
        *caches.RAM_MODULE_CACHE->lock() = argb_hardware::RamModuleList(2);
    }
};

TEST(LightingRescan, WithoutTheModuleAnswersTheStateThatSaysSoAndChangesNothing) {
    RescanRecorder r;
    r.installed = false;
    r.closed = {"would-be-closed.exe"};
    r.fill();
    ArgbState reply = resync_lighting_hardware(r.statics, r.services(), r.rescan());

    EXPECT_EQ(reply.backend_status, "ARGB Module Not Installed");
    EXPECT_FALSE(reply.openrgb_connected);
    EXPECT_EQ(reply.gpu_name, "fresh gpu");  // built like the first state: scan, then configuration
    EXPECT_EQ(reply.global_mode, "breathing");
    EXPECT_EQ(reply.current_thermal_color, "#00E6FF");
    // Only the status and the build: no guard, engine, reset, push, save or log line.
    EXPECT_EQ(r.calls, (Strings{"status", "scan (caches held)", "load"}));
    EXPECT_TRUE(r.lines.empty());
    // The stored state and the caches are as they were.
    EXPECT_EQ(argb_state_to_json(**r.statics.ARGB_STATE.lock()), argb_state_to_json(old_state()));
    EXPECT_EQ(r.caches.HARDWARE_SCAN_CACHE.lock()->value().gpu_name, "cached gpu");
    EXPECT_EQ(r.caches.RAM_MODULE_CACHE->lock()->value().size(), 2u);
}

TEST(LightingRescan, WithTheModuleRunsEveryStepInOrderAndReplacesTheState) {
    struct Case {
        const char* name;
        Strings closed;
        Strings expected_lines;
    };
    const std::vector<Case> cases = {
        {"nothing closed: no line", {}, {}},
        {"two closed: one line with the quoted list",
         {"ProfileCenter.exe", "OpenRGB"},
         {R"([Conflict Guard] Suppressed conflicting RGB applications: ["ProfileCenter.exe", "OpenRGB"])"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RescanRecorder r;
        r.closed = c.closed;
        r.fill();
        ArgbState reply = resync_lighting_hardware(r.statics, r.services(), r.rescan());

        // Expected order: status, guard, kill, then "log" only if something was closed, then
        // engine. The caches are already empty when the custom modes are reset and the hardware is
        // scanned, and load runs before push.
        Strings expected = {"status", "stop services", "kill processes"};
        if (!c.expected_lines.empty()) expected.push_back("log");
        expected.insert(expected.end(),
                        {"engine", "reset modes (caches empty)", "scan (caches empty)", "load", "push"});
        EXPECT_EQ(r.calls, expected);
        EXPECT_EQ(r.lines, c.expected_lines);

        // A fresh state: the new scan, the configuration, the defaults (the old thermal colour
        // and the old graphics name are gone).
        EXPECT_EQ(reply.gpu_name, "fresh gpu");
        EXPECT_EQ(reply.global_mode, "breathing");
        EXPECT_EQ(reply.current_thermal_color, "#00E6FF");
        EXPECT_EQ(reply.backend_status, "Native Direct Hardware Engine Active");
        EXPECT_TRUE(reply.openrgb_connected);
        // Stored and pushed as answered.
        EXPECT_EQ(argb_state_to_json(**r.statics.ARGB_STATE.lock()), argb_state_to_json(reply));
        ASSERT_TRUE(r.pushed.has_value());
        EXPECT_EQ(argb_state_to_json(*r.pushed), argb_state_to_json(reply));
    }
}

TEST(LightingRescan, PoisonedCacheLocksLeaveTheirCachesAndTheRescanGoesOn) {
    RescanRecorder r;
    r.fill();
    // With both cache locks poisoned, the caches keep their contents ("cached gpu", two modules),
    // yet the rescan still builds a fresh state and ends with the push.
    r.caches.HARDWARE_SCAN_CACHE.poison_for_test();
    r.caches.RAM_MODULE_CACHE->poison_for_test();
    ArgbState reply = resync_lighting_hardware(r.statics, r.services(), r.rescan());
    EXPECT_EQ(reply.gpu_name, "fresh gpu");
    EXPECT_EQ(r.caches.HARDWARE_SCAN_CACHE.lock()->value().gpu_name, "cached gpu");
    EXPECT_EQ(r.caches.RAM_MODULE_CACHE->lock()->value().size(), 2u);
    EXPECT_EQ(r.calls.back(), "push");
}

TEST(LightingRescan, AnEmptySlotIsFilledWithoutBuildingTwice) {
    // With the state slot empty, the configuration must be loaded exactly once, and the built
    // state is stored.
    RescanRecorder r;  // nothing stored yet: the rescan builds once, never the "old" state
    ArgbState reply = resync_lighting_hardware(r.statics, r.services(), r.rescan());
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "load"), 1);
    EXPECT_EQ(argb_state_to_json(**r.statics.ARGB_STATE.lock()), argb_state_to_json(reply));
}

TEST(LightingRescan, TheNextUpdateSwitchesTheDeviceToCustomModeAgain) {
    fake::Server server({});
    argb_hardware::OpenRgbLink link;
    link.port = server.port();
    // The hook does nothing, because the fake server is already listening on its port.
    link.start_server = [] {};
    argb_hardware::OpenRgbClient client(link);
    const std::vector<RgbTriple> colours = {{1, 2, 3}};

    RescanRecorder r;
    r.fill();
    ArgbServices services = r.services();
    services.push_state_to_hardware = [&](const ArgbState&) { (void)client.openrgb_update_leds(2, colours); };
    RescanServices rescan = r.rescan();
    rescan.reset_openrgb_custom_modes = [&] { client.reset_openrgb_custom_modes(); };

    // The first update to device 2 sends set-custom-mode and then the LEDs; the second sends only
    // the LEDs. The client remembers which devices it has already switched.
    ASSERT_EQ(client.openrgb_update_leds(2, colours), std::nullopt);  // switched once before
    ASSERT_EQ(client.openrgb_update_leds(2, colours), std::nullopt);  // not again
    (void)resync_lighting_hardware(r.statics, services, rescan);    // the push updates device 2
    // Two leading packets, then custom, leds, leds, then the push's custom and leds after the
    // reset: 2 + 5 = 7.
    ASSERT_TRUE(server.wait_for_packets(7));

    const std::string custom = argb_hardware::build_set_custom_mode(2);
    const std::string leds = argb_hardware::build_update_leds(2, colours);
    Strings after_handshake;
    const auto packets = server.packets();
    // Skips the first two packets, which the test treats as the handshake, and keeps the raw bytes
    // for an exact comparison.
    for (std::size_t i = 2; i < packets.size(); ++i) after_handshake.push_back(packets[i].bytes());
    EXPECT_EQ(after_handshake, (Strings{custom, leds, leds, custom, leds}));
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(const std::filesystem::path& path, const std::string& text) {
    // Truncates the file, so an edit replaces the whole file and leaves no tail of the older text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(LightingRescan, ReadsTheConfigurationFileNeverWritesItAndTakesAnOutsideEdit) {
    halvex::test::TempDir tmp;
    ArgbConfigPlaces places;
    // Nothing is written under the program folder, so the values the rescan loads can come only
    // from the appdata file set up below.
    places.program_dir = tmp.path() / "program";  // no file there
    places.appdata = (tmp.path() / "appdata").string();
    places.current_dir = tmp.path();
    std::filesystem::create_directories(tmp.path() / "appdata" / "Brimsen");
    const auto file = tmp.path() / "appdata" / "Brimsen" / "argb_config.json";
    const std::string saved = R"({"global_mode": "breathing", "global_color": "#112233"})";
    write_all(file, saved);

    RescanRecorder r;
    r.fill();
    ArgbServices services = r.services();
    services.load_argb_config = [&](ArgbState& state) { load_argb_config(state, places); };

    ArgbState first = resync_lighting_hardware(r.statics, services, r.rescan());
    EXPECT_EQ(first.global_mode, "breathing");
    EXPECT_EQ(first.global_color, "#112233");
    // The file must be byte-for-byte unchanged: reading the configuration never writes it back.
    EXPECT_EQ(read_all(file), saved);

    const std::string edited = R"({"global_mode": "rainbow_wave", "global_color": "#445566"})";
    write_all(file, edited);
    // The second rescan takes the outside edit from the file, rather than keeping the values of
    // the state it already stored.
    ArgbState second = resync_lighting_hardware(r.statics, services, r.rescan());
    EXPECT_EQ(second.global_mode, "rainbow_wave");
    EXPECT_EQ(second.global_color, "#445566");
    EXPECT_EQ((*r.statics.ARGB_STATE.lock())->global_mode, "rainbow_wave");
    EXPECT_EQ(read_all(file), edited);
    // The recorder's save fakes, direct or spawned, never ran.
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "save"), 0);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "spawn save"), 0);
}

}  // namespace
}  // namespace halvex::argb
