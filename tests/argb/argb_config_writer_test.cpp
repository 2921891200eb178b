// The lighting configuration file: its text, its keys, its three places, and the one save
// worker that writes it.
#include "argb/argb_config_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "../platform/test_tree.hpp"
#include "../platform/thread_test_support.hpp"
#include "fixture_machine.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

namespace fs = std::filesystem;
using telemetry::testing::TempTree;
using testing::catalog_state;
using Places = testing::ConfigPlacesTree;

// A state with no devices still writes every member in a fixed order, and each map is written as
// {}. The exact comparison also pins two-space indentation, the closing brace with no newline
// after it, and whole-number speed beside decimal gains. The float 0.85f comes out as 0.85, not
// its longer double expansion.
TEST(ArgbConfigText, StateWithoutDevices) {
    ArgbState s;
    s.global_brightness = 0.85f;
    s.b_gain = std::numeric_limits<float>::infinity();
    EXPECT_EQ(serialize_argb_persistent_config(build_persistent_config(s)),
              "{\n"
              "  \"sync_all\": true,\n"
              "  \"global_mode\": \"thermal_aura\",\n"
              "  \"global_color\": \"#00E6FF\",\n"
              "  \"global_brightness\": 0.85,\n"
              "  \"global_speed\": 5,\n"
              "  \"channel_order\": \"RGB\",\n"
              "  \"r_gain\": 1.0,\n"
              "  \"g_gain\": 1.0,\n"
              "  \"b_gain\": 1.0,\n"  // not finite: held as the setter would, never null
              "  \"device_calibrations\": {},\n"
              "  \"zone_calibrations\": {},\n"
              "  \"device_colors\": {},\n"
              "  \"device_modes\": {},\n"
              "  \"device_brightness\": {},\n"
              "  \"device_speeds\": {},\n"
              "  \"zone_colors\": {},\n"
              "  \"zone_modes\": {},\n"
              "  \"zone_brightness\": {},\n"
              "  \"ram_led_colors\": {}\n"
              "}");
}

// One save writes identical bytes to the program, appdata and working-folder files. When
// HALVEX_UPDATE_GOLDEN is set to a non-empty value, the golden file is first rewritten from the
// program copy. That run then only checks that the three copies agree with each other.
TEST(ArgbConfigText, CatalogStateGoldenInAllThreePlaces) {
    Places p;
    ArgbState s = catalog_state();
    // One LED colour is changed so that ram_led_colors is not empty. The search on the last line
    // relies on devices[1] being ram-dimm-1.
    s.devices[1].leds[0].color = "#FF0000";
    save_argb_config(s, p.places);
    const std::string golden_path = testing::kGoldenDir + "/catalog_config.json";
    if (const char* update = std::getenv("HALVEX_UPDATE_GOLDEN"); update && *update)
        std::ofstream(golden_path, std::ios::binary) << p.program_file();
    const std::string golden = testing::read_file(golden_path);
    EXPECT_EQ(p.program_file(), golden);
    EXPECT_EQ(p.appdata_file(), golden);
    EXPECT_EQ(p.current_file(), golden);
    // The file ends at its closing brace, with no newline after it.
    EXPECT_NE(golden.back(), '\n');
    EXPECT_NE(golden.find("  \"ram_led_colors\": {\n    \"ram-dimm-1\": [\n      \"#FF0000\",\n"), std::string::npos);
}

// Each zone gets calibration keys by id plus index and by id plus name. The extra mobo:index and
// mobo:name aliases appear for ids like mobo-controller or mobo-x, or for the exact category
// "motherboard". The matching is case-sensitive, so "Motherboard" and "Mobo-y" get no aliases.
TEST(ArgbConfigText, CalibrationKeysPerZone) {
    struct Case {
        std::string id, category;
        std::vector<std::string> calibration_keys;
    };
    const std::vector<Case> cases = {
        {"mobo-controller", "motherboard", {"mobo-controller:3", "mobo-controller:Onboard", "mobo:3", "mobo:Onboard"}},
        {"mobo-x", "ledstrip", {"mobo-x:3", "mobo-x:Onboard", "mobo:3", "mobo:Onboard"}},
        {"argb-dev-4", "motherboard", {"argb-dev-4:3", "argb-dev-4:Onboard", "mobo:3", "mobo:Onboard"}},
        {"argb-dev-5", "Motherboard", {"argb-dev-5:3", "argb-dev-5:Onboard"}},
        {"Mobo-y", "gpu", {"Mobo-y:3", "Mobo-y:Onboard"}},
    };
    for (const auto& c : cases) {
        ArgbState s;
        ArgbDevice d;
        d.id = c.id;
        d.category = c.category;
        ArgbZone z;
        z.index = 3;
        z.name = "Onboard";
        d.zones.push_back(z);
        s.devices.push_back(d);
        auto config = build_persistent_config(s);
        std::vector<std::string> keys;
        for (const auto& [k, v] : *config.zone_calibrations) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        auto want = c.calibration_keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys, want) << c.id;
        // Colour, mode and brightness use only the index key, so zone_colors holds a single entry.
        // The calibration map holds two or four entries.
        const std::string index_key = c.id + ":3";
        EXPECT_EQ(config.zone_colors->size(), 1u);
        EXPECT_TRUE(config.zone_colors->count(index_key));
        EXPECT_TRUE(config.zone_modes->count(index_key));
        EXPECT_TRUE(config.zone_brightness->count(index_key));
    }
}

// Only devices whose category is exactly "dram" and that have at least one LED get a
// ram_led_colors entry. Every device still gets a device colour, so there are four.
TEST(ArgbConfigText, MemoryLedColoursOnlyForDramWithLeds) {
    ArgbState s;
    auto add = [&](std::string id, std::string category, std::size_t leds) {
        ArgbDevice d;
        d.id = std::move(id);
        d.category = std::move(category);
        // The third initializer is the colour that ends up in ram_led_colors.
        for (std::uint32_t i = 0; i < leds; ++i) d.leds.push_back({i, "L", "#010203"});
        s.devices.push_back(d);
    };
    add("ram-a", "dram", 2);
    add("ram-b", "dram", 0);
    add("ram-c", "DRAM", 2);
    add("gpu", "gpu", 2);
    auto config = build_persistent_config(s);
    ASSERT_EQ(config.ram_led_colors->size(), 1u);
    EXPECT_EQ(config.ram_led_colors->at("ram-a"), (std::vector<std::string>{"#010203", "#010203"}));
    EXPECT_EQ(config.device_colors->size(), 4u);
}

// Each of program_dir and appdata may be absent. An absent place falls back to the bare relative
// name, which the test expects to land in the working folder. The working-folder file therefore
// exists in all four cases.
TEST(ArgbConfigPaths, FallbacksAndTheThirdWrite) {
    struct Case {
        bool program, appdata;
        bool want_program, want_appdata, want_current;
    };
    const std::vector<Case> cases = {
        {true, true, true, true, true},
        {true, false, true, false, true},   // APPDATA path is the relative name: no third write
        {false, true, false, true, true},   // the program path is the relative name
        {false, false, false, false, true},
    };
    for (const auto& c : cases) {
        Places p;
        if (!c.program) p.places.program_dir.reset();
        if (!c.appdata) p.places.appdata.reset();
        save_argb_config(ArgbState{}, p.places);
        EXPECT_EQ(fs::exists(p.tree.path("app/argb_config.json")), c.want_program);
        EXPECT_EQ(fs::exists(p.tree.path("home/appdata/Brimsen/argb_config.json")), c.want_appdata);
        EXPECT_EQ(fs::exists(p.tree.path("work/argb_config.json")), c.want_current);
        auto paths = argb_config_paths(p.places);
        // The returned paths show the fallback directly: a missing place yields exactly the
        // relative name argb_config.json.
        EXPECT_EQ(paths.program == fs::path("argb_config.json"), !c.program);
        EXPECT_EQ(paths.appdata == fs::path("argb_config.json"), !c.appdata);
    }
}

// The program path is a link to a directory, so that write fails and the link still resolves to a
// directory. The appdata and working-folder files are written regardless.
TEST(ArgbConfigPaths, AnUnwritablePlaceDoesNotStopTheOthers) {
    Places p;
    // A link to a folder where the file should be (a folder itself would be moved aside).
    fs::create_directories(p.tree.path("elsewhere"));
    fs::create_symlink(p.tree.path("elsewhere"), p.tree.path("app/argb_config.json"));
    save_argb_config(ArgbState{}, p.places);
    EXPECT_TRUE(fs::is_directory(p.tree.path("app/argb_config.json")));
    EXPECT_FALSE(p.appdata_file().empty());
    EXPECT_FALSE(p.current_file().empty());
}

// The 20 ms sleep gives the worker time to take "first" and block on the release. The 51 submits
// that follow replace one another while it waits. At most three writes happen, and "last" is
// always the final one. wait_saved on the last ticket returns only once that write has ended.
TEST(ConfigSaveWorker, CoalescesToTheNewestAndWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex m;
    std::vector<std::string> written;
    // The shared future is captured by value, so every write waits on the same release.
    ConfigSaveWorker worker([&, released](const ArgbState& s) {
        released.wait();
        std::lock_guard lock(m);
        written.push_back(s.global_mode);
    });
    // The first save blocks the worker; the next ones replace each other while it waits.
    (void)worker.submit([] { ArgbState s; s.global_mode = "first"; return s; }());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 50; ++i) {
        ArgbState s;
        s.global_mode = "mode " + std::to_string(i);
        (void)worker.submit(std::move(s));
    }
    ArgbState last;
    last.global_mode = "last";
    const auto ticket = worker.submit(std::move(last));
    release.set_value();
    worker.wait_saved(ticket);
    std::lock_guard lock(m);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "last");
    // saves_written counts writes that actually ran, not submits. It therefore matches
    // written.size() rather than 52.
    EXPECT_LE(written.size(), 3u);  // "first", perhaps one of the middle ones, "last"
    EXPECT_EQ(worker.saves_written(), written.size());
}

// fail_thread_start_for_test makes submit write on the calling thread, so the id recorded is the
// test's own. flush with a zero timeout succeeds because nothing is left pending.
TEST(ConfigSaveWorker, WithoutAThreadTheCallerSaves) {
    std::atomic<std::thread::id> writer{};
    ConfigSaveWorker worker([&](const ArgbState&) { writer = std::this_thread::get_id(); });
    worker.fail_thread_start_for_test();
    worker.wait_saved(worker.submit(ArgbState{}));
    EXPECT_EQ(writer.load(), std::this_thread::get_id());
    EXPECT_TRUE(worker.flush(std::chrono::milliseconds(0)));
}

// The stop before a normal exit: the save under way and the one waiting behind it are written,
// the thread is ended and joined, and a save handed over afterwards is written by its caller.
TEST(ConfigSaveWorker, StopWritesWhatIsPendingEndsTheThreadAndLaterSavesAreTheCallers) {
    // first.pass() holds the save thread inside the "first" write until first.open() is called.
    // This lets "pending" be queued behind it.
    test::Gate first;
    std::mutex m;
    std::vector<std::pair<std::string, pid_t>> written;  // the state and the thread that wrote it
    ConfigSaveWorker worker([&](const ArgbState& s) {
        if (s.global_mode == "first") first.pass();
        std::lock_guard lock(m);
        written.emplace_back(s.global_mode, test::this_thread_id());
    });
    (void)worker.submit([] { ArgbState s; s.global_mode = "first"; return s; }());
    ASSERT_TRUE(first.wait_reached());
    (void)worker.submit([] { ArgbState s; s.global_mode = "pending"; return s; }());
    // stop runs on another thread because it blocks until both the held write and the pending one
    // end. Opening the gate is what lets it return.
    auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
    first.open();
    stopped.get();
    pid_t saver = 0;
    {
        std::lock_guard lock(m);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].first, "first");
        EXPECT_EQ(written[1].first, "pending");
        // "first" was written on the save thread, so its id is the one that must no longer exist
        // after stop has joined.
        saver = written[0].second;
    }
    EXPECT_FALSE(test::thread_exists(saver)) << "the save thread runs on after the stop";
    // After stop there is no save thread, so the caller writes "after" itself, as the id check
    // below confirms.
    worker.wait_saved(worker.submit([] { ArgbState s; s.global_mode = "after"; return s; }()));
    std::lock_guard lock(m);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2], std::make_pair(std::string("after"), test::this_thread_id()));
    EXPECT_TRUE(worker.flush(std::chrono::milliseconds(0)));
}

// The stop before the process ends, on a slow or sleeping disk: the save under way and the one
// behind it are both written, the log says that the stop waits for them, and it gives up only at
// its limit, saying that the last change may be lost.
TEST(ConfigSaveWorker, TheStopBeforeExitWaitsForASlowDiskAndSaysSo) {
    test::Gate disk;
    std::mutex m;
    std::vector<std::string> written, log;
    ConfigSaveWorker worker(
        [&](const ArgbState& s) {
            if (s.global_mode == "first") disk.pass();
            std::lock_guard lock(m);
            written.push_back(s.global_mode);
        },
        [&](std::string_view line) {
            std::lock_guard lock(m);
            log.emplace_back(line);
        });
    (void)worker.submit([] { ArgbState s; s.global_mode = "first"; return s; }());
    ASSERT_TRUE(disk.wait_reached());
    (void)worker.submit([] { ArgbState s; s.global_mode = "last"; return s; }());
    // As this test and the next one read, the first duration passes before the waiting line is
    // logged and the second is the limit for giving up. With 10 ms and 10 minutes, the log appears
    // while the call is still blocked on the held disk.
    auto finished = std::async(std::launch::async, [&] {
        return worker.finish_before_exit(std::chrono::milliseconds(10), std::chrono::minutes(10));
    });
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(m);
        return !log.empty();
    })) << "the stop never said that it waits for the save";
    // A zero wait_for only polls: the call must still be running while the disk gate stays closed.
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the stop gave up on the save";
    disk.open();
    EXPECT_TRUE(finished.get());
    std::lock_guard lock(m);
    EXPECT_EQ(written, (std::vector<std::string>{"first", "last"}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[ARGB Config] Waiting for the lighting configuration to be written before the program ends...");
}

// The disk never answers, so the one-second limit is reached. The log gets the waiting line and
// then the give-up line, with the limit written in seconds.
TEST(ConfigSaveWorker, TheStopBeforeExitGivesUpOnADiskThatNeverAnswers) {
    test::Gate disk;
    std::mutex m;
    std::vector<std::string> log;
    ConfigSaveWorker worker([&](const ArgbState&) { disk.pass(); },
                            [&](std::string_view line) {
                                std::lock_guard lock(m);
                                log.emplace_back(line);
                            });
    (void)worker.submit(ArgbState{});
    ASSERT_TRUE(disk.wait_reached());
    // The result is false because the write is still held when the limit passes.
    EXPECT_FALSE(worker.finish_before_exit(std::chrono::milliseconds(10), std::chrono::seconds(1)));
    disk.open();  // the worker's thread ends with it
    std::lock_guard lock(m);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1],
              "[ARGB Config] The lighting configuration was still being written after 1 s; the program ends without "
              "waiting for it, and the last change may not be saved");
}

// The destructor writes the pending state before it returns, so the program file read after the
// block already holds "pending".
TEST(ConfigSaveWorker, DestructionWritesWhatIsPending) {
    Places p;
    {
        ConfigSaveWorker worker([&](const ArgbState& s) { save_argb_config(s, p.places); });
        ArgbState s;
        s.global_mode = "pending";
        (void)worker.submit(std::move(s));
    }
    EXPECT_NE(p.program_file().find("\"global_mode\": \"pending\""), std::string::npos);
}

}  // namespace
}  // namespace halvex::argb
