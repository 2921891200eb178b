#include "telemetry/telemetry_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <future>
#include <thread>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "../platform/thread_test_support.hpp"
#include "fixture_tree.hpp"
#include "process_state/process_statics.hpp"
#include "core/invoke_handler.hpp"
#include "core/setup_app.hpp"
#include "recording_app.hpp"
#include "telemetry/sensor_tree_reader.hpp"

using namespace halvex::telemetry;
using namespace halvex::sidecar_channel;
using halvex::platform::NetworkInterfaceCounters;
using halvex::platform::VolumeInfo;
using halvex::test::FixtureTree;
using halvex::test::RecordingApp;
using std::chrono::system_clock;

namespace {
system_clock::time_point at(std::int64_t seconds, std::int64_t millis) {
    return system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

// A fresh sensor-tree cache holding `tree`, so that no fetch starts.
std::unique_ptr<SensorTreeStatics> cached_tree(SidecarHttpSnapshot tree) {
    auto statics = std::make_unique<SensorTreeStatics>();
    const auto now = std::chrono::steady_clock::now();
    statics->now = [now] { return now; };
    *statics->SIDECAR_HTTP_CACHE.lock() = CachedSidecarHttpSnapshot{std::move(tree), now};
    return statics;
}

// Config on the fixture tree; inventory threads counted and not run.
struct LoopFixture {
    FixtureTree tree;
    halvex::process_state::ProcessStatics statics;
    LatestTelemetrySlot latest;
    std::unique_ptr<SensorTreeStatics> sensor_tree = cached_tree({});
    int inventories_started = 0;
    std::mutex mutex;
    std::condition_variable scheduled;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> next_cycle;

    // Waits until the loop asked for its n-th sleep, and takes the cycle that follows it.
    std::function<void()> take_next(std::size_t n) {
        std::unique_lock lock(mutex);
        scheduled.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps.size() >= n; });
        return std::exchange(next_cycle, nullptr);
    }
    std::vector<std::chrono::milliseconds> sleeps_so_far() {
        std::lock_guard lock(mutex);
        return sleeps;
    }

    TelemetryLoopConfig config() {
        TelemetryLoopConfig c;
        c.roots = tree.roots();
        c.statics = &statics;
        c.latest = &latest;
        c.sensor_tree = sensor_tree.get();
        c.clock = [] { return at(14 * 3600 + 5 * 60 + 9, 700); };
        c.start_worker = [this](std::function<void()>) { ++inventories_started; };
        c.schedule = [this](std::chrono::milliseconds d, std::function<void()> next) {
            std::lock_guard lock(mutex);
            sleeps.push_back(d);
            next_cycle = std::move(next);
            scheduled.notify_all();
        };
        return c;
    }
    // The loop on the runtime's own timer at the given poll rate.
    TelemetryLoopConfig on_runtime_timer(std::uint64_t poll_ms) {
        statics.POLL_INTERVAL_MS = poll_ms;
        TelemetryLoopConfig c = config();
        c.schedule = nullptr;
        return c;
    }
};
}  // namespace

// Pins the process's time zone for one test (TZ as POSIX spells it, no zone files needed).
class PinnedTimeZone {
public:
    explicit PinnedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~PinnedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(TelemetryTimestamp, Forms) {
    PinnedTimeZone utc("UTC0");
    struct Case { std::uint64_t poll; system_clock::time_point now; const char* text; };
    const std::int64_t day = 86400;
    const Case cases[] = {
        {1000, at(14 * 3600 + 5 * 60 + 9, 700), "14:05:09"},
        {10000, at(14 * 3600 + 5 * 60 + 9, 700), "14:05:09"},
        {999, at(14 * 3600 + 5 * 60 + 9, 700), "14:05:09.7"},
        {200, at(14 * 3600 + 5 * 60 + 9, 799), "14:05:09.7"},
        {200, at(14 * 3600 + 5 * 60 + 9, 0), "14:05:09.0"},
        {0, at(20000 * day + 23 * 3600 + 59 * 60 + 59, 999), "23:59:59.9"},
        {1000, at(20000 * day, 0), "00:00:00"},
        {1000, at(-5, 0), "00:00:00"},
        {200, at(-5, 300), "00:00:00.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_telemetry_timestamp(c.poll, c.now), c.text) << c.text;
}

// The time of day is the local one: the zone the user runs in, not UTC.
TEST(TelemetryTimestamp, LocalTimeOfDay) {
    const auto moment = at(20000 * 86400 + 9 * 3600 + 21 * 60 + 43, 0);  // 09:21:43 UTC
    struct Case { const char* tz; const char* text; };
    const Case cases[] = {
        {"UTC0", "09:21:43"},
        {"JST-9", "18:21:43"},            // nine hours east of UTC
        {"EST5", "04:21:43"},             // five hours west
        {"NPT-5:45", "15:06:43"},         // a zone off the whole hour
        {"AAA+10", "23:21:43"},           // across midnight, backwards
    };
    for (const Case& c : cases) {
        PinnedTimeZone zone(c.tz);
        EXPECT_EQ(format_telemetry_timestamp(1000, moment), c.text) << c.tz;
        EXPECT_EQ(format_telemetry_timestamp(200, moment), std::string(c.text) + ".0") << c.tz;
    }
}

TEST(TelemetryBios, DmiTextsOrUnknown) {
    halvex::test::TempDir dir;
    struct Case { const char* version; const char* vendor; std::pair<std::string, std::string> expected; };
    const Case cases[] = {
        {" F12e\n", "AMI\n", {"F12e", "AMI"}},
        {"1.2", nullptr, {"1.2", "Unknown Vendor"}},
        {"1.2", "  ", {"1.2", "Unknown Vendor"}},
        {"   ", "AMI", {"Unknown BIOS", "Unknown Vendor"}},
        {nullptr, "AMI", {"Unknown BIOS", "Unknown Vendor"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string root = "case" + std::to_string(n++);
        dir.write(root + "/class/dmi/id/keep", "");
        if (c.version) dir.write(root + "/class/dmi/id/bios_version", c.version);
        if (c.vendor) dir.write(root + "/class/dmi/id/bios_vendor", c.vendor);
        EXPECT_EQ(read_bios_info((dir.path() / root).string()), c.expected) << root;
    }
}

TEST(TelemetryMemory, UsedShareRoundedToOneDecimal) {
    auto m = memory_telemetry(16318464ull * 1024, 8159232ull * 1024);
    EXPECT_EQ(m.used_bytes, 8159232ull * 1024);
    EXPECT_EQ(m.used_pct, 50.0f);
    EXPECT_EQ(memory_telemetry(3000, 1000).used_pct, 66.7f);
    auto zero = memory_telemetry(0, 0);
    EXPECT_EQ(zero.used_pct, 0.0f);
    EXPECT_EQ(zero.used_bytes, 0u);
}

TEST(TelemetryNetwork, RatesAndPrimaryInterface) {
    std::vector<NetworkInterfaceCounters> idle{{"eth0", 100, 100, 100, 100}, {"wlan0", 5, 10, 5, 5}};
    auto n = network_telemetry(idle, 1000);
    EXPECT_EQ(n.primary_interface, "Ethernet");  // wlan0 only transmits
    EXPECT_EQ(n.download_kb_s, 0.0);
    EXPECT_EQ(n.upload_kb_s, 0.0);  // 5 bytes -> 0.0049 KB/s -> 0.0

    std::vector<NetworkInterfaceCounters> busy{{"wg0", 0, 4096, 0, 0},      // only transmits
                                               {"enp3s0", 10240, 0, 0, 0},  // first receiver
                                               {"wlan0", 1024, 0, 2048, 0}, // counter went down: 0
                                               {"eth1", 2048, 0, 0, 0}};
    n = network_telemetry(busy, 2000);
    EXPECT_EQ(n.primary_interface, "enp3s0");
    EXPECT_EQ(n.download_kb_s, 6.0);  // 12 KiB over 2 s
    EXPECT_EQ(n.upload_kb_s, 2.0);
    n = network_telemetry(busy, 50);  // interval at least 0.1 s
    EXPECT_EQ(n.download_kb_s, 120.0);
    n = network_telemetry({{"x", 1000, 0, 0, 0}}, 3000);
    EXPECT_EQ(n.download_kb_s, 0.3);  // 0.3255 -> 0.3
}

TEST(TelemetryDiskMerge, SizesFromExactMountPoints) {
    constexpr std::uint64_t GiB = 1ull << 30;
    std::vector<PhysicalDiskTelemetry> disks(2);
    disks[0].name = "Root";
    disks[0].partitions = {"/", "/boot/efi"};
    disks[0].size_gb = 931.5;
    disks[1].name = "Spare";
    disks[1].partitions = {"/mnt/none"};
    disks[1].size_gb = 100.0;
    disks[1].free_gb = 100.0;
    std::vector<VolumeInfo> volumes{{"/", "/dev/a", 100 * GiB, 25 * GiB, std::nullopt},
                                    {"/boot/efi", "/dev/b", GiB / 2, GiB / 4, std::nullopt},
                                    {"/mnt/data", "/dev/c", 1000 * GiB, 0, std::nullopt}};
    auto merged = merge_physical_disks(disks, volumes, {}, {});
    EXPECT_EQ(merged[0].size_gb, 100.5);  // "/mnt/data" is not counted for "/"
    EXPECT_EQ(merged[0].used_gb, 75.3);
    EXPECT_EQ(merged[0].free_gb, 25.3);
    EXPECT_EQ(merged[0].use_pct, 74.9f);
    EXPECT_EQ(merged[1].size_gb, 100.0);  // no volume: the inventory's sizes stay
    EXPECT_EQ(merged[1].free_gb, 100.0);
    EXPECT_EQ(disks[0].size_gb, 931.5);  // merged into a copy
}

TEST(TelemetryDiskMerge, HealthMatching) {
    auto disk = [](std::string id, std::string name) {
        PhysicalDiskTelemetry d;
        d.id = std::move(id);
        d.name = std::move(name);
        d.health_pct = 50;
        return d;
    };
    auto sidecar = [](std::string name, std::optional<std::string> ident, std::optional<std::int32_t> health) {
        return SidecarDiskReading{std::move(name), std::move(ident), health, std::nullopt};
    };
    struct Case { PhysicalDiskTelemetry d; std::vector<SidecarDiskReading> s; std::uint32_t health; const char* why; };
    SidecarHttpSnapshot tree;
    tree.storage_health["wdc blue"] = 88;
    tree.storage_health["disk"] = 77;
    const Case cases[] = {
        {disk("0", " Samsung SSD 970 "), {sidecar("samsung ssd 970", {}, 97)}, 97, "equal after trim and case"},
        {disk("0", "Samsung SSD 970"), {sidecar("Samsung SSD 970 EVO Plus 1TB", {}, 96)}, 96, "contains a name > 5"},
        {disk("0", "Disk"), {sidecar("Disk X", {}, 95)}, 77, "a 4-byte name only matches exactly; tree by name"},
        {disk("0", "ST1000 Barracuda"), {sidecar("st1000", {}, 94)}, 94, "contained sidecar name > 5"},
        {disk("0", "ST1000 Barracuda"), {sidecar("st100", {}, 94)}, 50, "contained sidecar name of 5 bytes"},
        {disk("3", "Unnamed"), {sidecar("Other", std::string("/nvme/3"), 93)}, 93, "by identifier"},
        {disk("3", "Unnamed"), {sidecar("Other", std::string("/nvme/13"), 93)}, 50, "identifier must end in /id"},
        {disk("0", "WDC Blue"), {sidecar("wdc blue", {}, std::nullopt), sidecar("WDC Blue", {}, 99)}, 88,
         "first match without health: the tree, not the next sidecar disk"},
        {disk("0", "Nothing"), {}, 50, "no source: the inventory's value"},
    };
    for (const Case& c : cases) {
        auto merged = merge_physical_disks({c.d}, {}, c.s, tree);
        EXPECT_EQ(merged[0].health_pct, c.health) << c.why;
    }
}

TEST(TelemetryLoop, LatestIsNullBeforeTheFirstCycleThenTheLastEmittedPayload) {
    LoopFixture f;
    RecordingApp app(f.latest);
    EXPECT_FALSE(latest_telemetry_json(f.latest).has_value());
    auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), f.config());
    for (std::size_t i = 1; i <= 3; ++i) {
        // Cycles run one at a time: the next starts only when the test lets the sleep end.
        auto next = f.take_next(i);
        ASSERT_TRUE(next);
        app.runtime().spawn(next);
    }
    ASSERT_TRUE(app.wait_for_events(4));
    f.take_next(4);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "telemetry-update");
        EXPECT_TRUE(e.feed) << "a page nobody sees may take telemetry later";
        ASSERT_TRUE(e.latest_at_emit.has_value());
        EXPECT_EQ(*e.latest_at_emit, e.payload);  // the emitted payload is the stored one
        EXPECT_TRUE(nlohmann::json::accept(e.payload));
    }
    EXPECT_EQ(latest_telemetry_json(f.latest), events.back().payload);
}

// A cycle that fails (here memory running out in the lighting part) is logged and the next
// cycle follows at the usual rate; the loop goes on emitting.
TEST(TelemetryLoop, AFailedCycleIsFollowedByTheNextOne) {
    LoopFixture f;
    auto config = f.config();
    int calls = 0;
    config.thermal_update = [&](float) -> std::optional<halvex::argb_records::ArgbState> {
        if (++calls == 2) throw std::bad_alloc();
        return std::nullopt;
    };
    RecordingApp app(f.latest);
    auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), config);
    for (std::size_t i = 1; i <= 3; ++i) {
        auto next = f.take_next(i);
        ASSERT_TRUE(next) << "no cycle was scheduled after cycle " << i;
        app.runtime().spawn(next);
    }
    ASSERT_TRUE(f.take_next(4));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(app.events().size(), 3u);  // every cycle but the failed one
    EXPECT_EQ(f.sleeps_so_far(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(1000)));
}

// An emit that fails is dropped and the loop goes on; that emits fail, and that they go
// through again, is said once each on the error stream, not every cycle.
TEST(TelemetryLoop, FailedEmitsAreLoggedOnceWhenTheyBeginAndOnceWhenTheyEnd) {
    LoopFixture f;
    std::atomic<int> emits{0};
    TelemetryOutlet outlet;
    outlet.emit_feed = [&](const std::string&, const std::string&) {
        const int n = ++emits;
        if (n == 2 || n == 3) throw std::runtime_error("the page is gone");
    };
    outlet.arm_timer = [](std::chrono::milliseconds, std::function<void()> next) { next(); };
    ::testing::internal::CaptureStderr();
    auto loop = start_telemetry_loop(outlet, make_sidecar_snapshot(), f.config());
    for (std::size_t i = 1; i <= 4; ++i) {
        auto next = f.take_next(i);
        ASSERT_TRUE(next) << "no cycle was scheduled after cycle " << i;
        next();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(emits.load(), 5);
    EXPECT_EQ(err,
              "[Telemetry] The telemetry event could not be sent to the page: the page is gone\n"
              "[Telemetry] The telemetry event is sent to the page again\n");
}

TEST(TelemetryLoop, PollIntervalChangeAppliesToTheVeryNextSleep) {
    LoopFixture f;
    RecordingApp app(f.latest);
    auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), f.config());
    auto next = f.take_next(1);
    EXPECT_EQ(f.sleeps_so_far(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    EXPECT_EQ(nlohmann::json::parse(app.events()[0].payload)["timestamp"], "14:05:09");

    f.statics.POLL_INTERVAL_MS = 200;
    app.runtime().spawn(next);
    f.take_next(2);
    ASSERT_EQ(app.events().size(), 2u);
    EXPECT_EQ(f.sleeps_so_far().back(), std::chrono::milliseconds(200));
    EXPECT_EQ(nlohmann::json::parse(app.events()[1].payload)["timestamp"], "14:05:09.7");
}

TEST(TelemetryLoop, TimestampUsesTheIntervalReadAtTheTopAndTheSleepTheNewOne) {
    LoopFixture f;
    auto config = f.config();
    // The clock is read late in the cycle: a change made there is "during the cycle".
    config.clock = [&f] {
        f.statics.POLL_INTERVAL_MS = 300;
        return at(9, 250);
    };
    RecordingApp app(f.latest);
    auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), config);
    f.take_next(1);
    EXPECT_EQ(nlohmann::json::parse(app.events()[0].payload)["timestamp"], "00:00:09");
    EXPECT_EQ(f.sleeps_so_far().back(), std::chrono::milliseconds(300));
}

// An inventory starts at the start and in every 60th cycle, unless the one before still runs:
// then that cycle's is skipped, and the next is due 60 cycles later.
TEST(TelemetryLoop, InventoryAtStartAndEverySixtiethCycleUnlessOneStillRuns) {
    LoopFixture f;
    std::vector<std::function<void()>> bodies;  // started and not yet run
    auto config = f.config();
    config.disk_tools.lsblk = (f.tree.path() / "no-lsblk").string();
    config.start_worker = [&](std::function<void()> body) { bodies.push_back(std::move(body)); };
    TelemetryCollector collector(config, make_sidecar_snapshot());
    ASSERT_EQ(bodies.size(), 1u);
    // The cycle after which the inventories that were started end (all of them).
    const std::set<int> inventories_end_after = {61, 120};
    std::map<int, std::size_t> started_after;
    for (int cycle = 1; cycle <= 241; ++cycle) {
        collector.collect_cycle();
        started_after[cycle] = bodies.size();
        if (inventories_end_after.count(cycle))
            for (auto& body : bodies)
                if (body) std::exchange(body, nullptr)();
    }
    EXPECT_EQ(collector.cycle_count(), 241u);
    const std::vector<std::pair<int, std::size_t>> expected = {
        {59, 1},  {60, 1},                       // the first still runs: none beside it
        {61, 1},  {119, 1}, {120, 2}, {121, 2},  // it ended after cycle 61
        {179, 2}, {180, 3}, {181, 3},            // the one of cycle 120 ended in that cycle
        {239, 3}, {240, 3}, {241, 3},            // the one of cycle 180 never ends
    };
    for (const auto& [cycle, started] : expected) EXPECT_EQ(started_after[cycle], started) << "after cycle " << cycle;
}

// At a 200 ms poll rate an inventory is due every 12 s; an lsblk that takes 15 s is still running
// then. The cycles never wait for it (the next cycle's sleep would start seconds late): they go
// on while it runs, none starts a second lsblk beside it, and once it ends its list is taken and
// the inventories go on.
TEST(TelemetryLoop, CyclesGoOnWhileASlowInventoryRunsAndNoneStartsBesideIt) {
    LoopFixture f;
    f.statics.POLL_INTERVAL_MS = 200;
    const std::filesystem::path dir = f.tree.path();
    // Runs until the test lets it end, at most 15 s.
    f.tree.write("slow-lsblk",
                 "#!/bin/sh\n"
                 "d=\"$(dirname \"$0\")\"\n"
                 "echo run >> \"$d/lsblk.started\"\n"
                 "i=0\n"
                 "while [ ! -e \"$d/lsblk.release\" ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done\n"
                 "echo run >> \"$d/lsblk.ended\"\n"
                 "echo '{\"blockdevices\":[{\"name\":\"sdz\",\"type\":\"disk\",\"size\":1000,\"model\":\"Slow Disk\"}]}'\n");
    std::filesystem::permissions(dir / "slow-lsblk", std::filesystem::perms::owner_all);
    auto runs = [&](const char* file) {
        std::ifstream in(dir / file);
        return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    auto config = f.config();
    config.start_worker = nullptr;  // the collector's own inventory thread
    config.disk_tools = {(dir / "slow-lsblk").string(), ""};
    TelemetryCollector collector(config, make_sidecar_snapshot());
    ASSERT_TRUE(halvex::test::wait_for([&] { return runs("lsblk.started") == 1; }));

    for (int cycle = 1; cycle <= 121; ++cycle) {
        const TelemetryPayload p = collector.collect_cycle();
        ASSERT_EQ(p.physical_disks[0].firmware, "Scanning...") << "cycle " << cycle;  // still the placeholders
    }
    EXPECT_EQ(runs("lsblk.ended"), 0u) << "a cycle waited for the inventory to end";
    EXPECT_EQ(runs("lsblk.started"), 1u) << "an inventory started beside the one still running";

    f.tree.write("lsblk.release", "");
    EXPECT_TRUE(halvex::test::wait_for([&] { return collector.collect_cycle().physical_disks[0].name == "Slow Disk"; }));
    // The next due inventory starts again.
    EXPECT_TRUE(halvex::test::wait_for([&] {
        collector.collect_cycle();
        return runs("lsblk.started") >= 2;
    }));
}

TEST(TelemetryLoop, PlaceholdersUntilAnInventoryIsTakenThenItsList) {
    LoopFixture f;
    std::function<void()> pending;
    auto config = f.config();
    config.start_worker = [&](std::function<void()> body) { pending = std::move(body); };
    config.disk_tools.lsblk = (f.tree.path() / "no-lsblk").string();  // inventory fails: fallback disk
    TelemetryCollector collector(config, make_sidecar_snapshot());
    auto first = collector.collect_cycle();
    ASSERT_EQ(first.physical_disks.size(), 3u);
    EXPECT_EQ(first.physical_disks[0].name, "Storage Volume (/)");
    EXPECT_EQ(first.physical_disks[0].firmware, "Scanning...");
    EXPECT_EQ(first.storage[0].physical_device, "Storage Volume (/)");
    EXPECT_EQ(first.storage[2].mount, "/mnt/Data Disk");
    EXPECT_EQ(first.storage[2].physical_device, "Storage Volume (/mnt/Data Disk)");
    pending();  // the inventory finishes
    auto second = collector.collect_cycle();
    ASSERT_EQ(second.physical_disks.size(), 1u);
    EXPECT_EQ(second.physical_disks[0].name, "Physical System Storage");
    // The fallback disk holds the system volume, "/" here as "C" on a drive-letter system.
    EXPECT_EQ(second.storage[0].mount, "/");
    EXPECT_EQ(second.storage[0].physical_device, "Physical System Storage");
    EXPECT_EQ(second.storage[2].physical_device, "Physical Storage Device");
}

// Every cycle runs on the runtime's one timer thread, a poll interval after the last one ended
// (never sooner), and the runtime's stop ends the loop.
TEST(TelemetryLoop, RunsOnTheRuntimesTimerThreadAtThePollRateUntilStopped) {
    constexpr std::uint64_t poll_ms = 20;
    LoopFixture f;
    auto config = f.on_runtime_timer(poll_ms);
    RecordingApp app(f.latest);
    auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), config);
    ASSERT_TRUE(app.wait_for_events(6));
    app.runtime().stop();
    const auto events = app.events();
    ASSERT_GE(events.size(), 6u);
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].thread, events[0].thread) << "cycle " << i << " ran on another thread";
        EXPECT_GE(events[i].at - events[i - 1].at, std::chrono::milliseconds(poll_ms)) << "cycle " << i;
    }
    EXPECT_NE(events[0].thread, static_cast<pid_t>(::syscall(SYS_gettid)));
    // Stopped: the timer thread is gone and no cycle follows.
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(events[0].thread)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * poll_ms));
    EXPECT_EQ(app.events().size(), events.size());
}

// The loop's owner ends it before the app its events go to is destroyed: the stop waits for a
// cycle whose emit into the app is under way, and no cycle runs after it.
TEST(TelemetryLoop, StopWaitsForTheEmitUnderWayAndNoCycleFollowsIt) {
    constexpr std::uint64_t poll_ms = 20;
    class BlockingApp : public RecordingApp {
    public:
        using RecordingApp::RecordingApp;
        void emit_feed(const std::string& event, const std::string& payload_json) override {
            ++emits_started;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            RecordingApp::emit_feed(event, payload_json);
        }
        std::atomic<int> emits_started{0};
        std::atomic<bool> release{false};
    };
    LoopFixture f;
    auto config = f.on_runtime_timer(poll_ms);
    BlockingApp app(f.latest);
    auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), config);
    for (int i = 0; i < 3000 && app.emits_started.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(app.emits_started.load(), 1);

    std::atomic<bool> stopping{false}, stopped{false};
    std::thread stopper([&] {
        stopping = true;
        loop->stop();
        stopped = true;
    });
    while (!stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped.load()) << "the stop returned while a cycle was still emitting into the app";
    app.release = true;
    stopper.join();
    // Every emit that began before the stop returned had ended by then, and none began after.
    const int started = app.emits_started.load();
    EXPECT_EQ(app.events().size(), static_cast<std::size_t>(started));
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * poll_ms));
    EXPECT_EQ(app.emits_started.load(), started) << "a cycle ran after the stop";
}

// The command reads the process's own LATEST_TELEMETRY, which only the loop writes. Other tests
// of this program may have filled it, so the check runs in a fresh copy of the program.
TEST(GetLatestTelemetryCommandDeathTest, NullBeforeTheFirstCycleThenTheLastEventsPayload) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        auto command_reply = [] {
            std::promise<halvex::shell::CommandReply> out;
            halvex::core::invoke_handler("get_latest_telemetry", nlohmann::json::object(), {},
                                        [&](halvex::shell::CommandReply r) { out.set_value(std::move(r)); });
            return out.get_future().get();
        };
        auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            std::_Exit(1);
        };
        auto before = command_reply();
        if (!before.ok || before.body != "null") fail("not null before the first cycle");
        LoopFixture f;
        auto config = f.config();
        config.latest = nullptr;
        config.clock = [n = 0]() mutable { return at(3600 + n++, 0); };  // each cycle a second later
        RecordingApp app(halvex::telemetry::latest_telemetry_slot());
        auto loop = start_telemetry_loop(halvex::core::telemetry_outlet(app), make_sidecar_snapshot(), config);
        auto next = f.take_next(1);
        if (command_reply().body != app.events().at(0).payload) fail("first payload differs");
        app.runtime().spawn(next);
        f.take_next(2);
        const auto events = app.events();
        if (events.size() != 2) fail("not two events");
        if (command_reply().body != events[1].payload) fail("second payload differs");
        if (events[0].payload == events[1].payload) fail("the two payloads are equal");
        std::fprintf(stderr, "latest ok\n");
        std::_Exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "latest ok");
}

// The thermal update of each cycle gets the merged processor temperature (38 without one) and the
// graphics card's (35 without a card); its answer, or null, is the snapshot's argb member.
// The first lighting build is started once, by the start steps.
TEST(TelemetryLoop, ThermalUpdateFeedsTheArgbMemberAndNeverWaits) {
    LoopFixture f;
    auto config = f.config();
    int builds_started = 0;
    std::vector<float> temps;
    std::optional<halvex::argb_records::ArgbState> answer;
    config.start_lighting_build = [&] { ++builds_started; };
    config.thermal_update = [&](float cpu) {
        temps.push_back(cpu);
        return answer;
    };
    auto snapshot = make_sidecar_snapshot();
    TelemetryCollector collector(config, snapshot);
    EXPECT_EQ(builds_started, 1);
    const auto first = collector.collect_cycle();
    EXPECT_FALSE(first.argb.has_value());
    EXPECT_NE(halvex::telemetry::telemetry_payload_to_json(first).find("\"argb\":null"), std::string::npos);
    snapshot->value.cpu_temp = 57.0f;
    answer = halvex::argb_records::ArgbState{};
    answer->current_thermal_color = "#7FB87F";
    const auto second = collector.collect_cycle();
    ASSERT_TRUE(second.argb.has_value());
    EXPECT_EQ(second.argb->current_thermal_color, "#7FB87F");
    EXPECT_NE(halvex::telemetry::telemetry_payload_to_json(second).find("\"current_thermal_color\":\"#7FB87F\""),
              std::string::npos);
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_EQ(temps[0], first.cpu.temperature_c.value_or(38.0f));
    EXPECT_EQ(temps[1], 57.0f);
    EXPECT_EQ(builds_started, 1);
}
