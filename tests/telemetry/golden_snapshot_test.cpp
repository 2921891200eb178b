// The whole snapshot of one cycle from a fixture /proc + /sys tree, the scripted sidecar's
// output read through a real pipe, a cached sensor tree and a fake lsblk: compared byte for
// byte with the expected compact JSON. Set HALVEX_UPDATE_GOLDEN=1 to rewrite the expected
// file after an intended change (and review the diff).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixture_tree.hpp"
#include "process_state/process_statics.hpp"
#include "platform/process_spawn.hpp"
#include "telemetry/sensor_tree_reader.hpp"
#include "sidecar_channel/sidecar_output_reader.hpp"
#include "telemetry/telemetry_loop.hpp"

using namespace halvex::telemetry;
using namespace halvex::sidecar_channel;
using halvex::test::FixtureTree;

namespace {

// The scripted sidecar's output lines, in order: a full reading with fans and a disk, a shorter
// object whose name holds raw bytes, a line that is not JSON, and a last object with fans. The
// script then exits with status 0.
const char* SIDECAR_SCRIPT =
    "print {\"driver_loaded\":true,\"cpu_temp\":61.5,\"cpu_power_w\":65.06,\"cpu_voltage_v\":1.23456,"
    "\"cpu_fan_rpm\":1100,\"aio_pump_rpm\":1750,\"cpu_frequency_ghz\":4.65,"
    "\"fans\":[{\"id\":\"sys-fan-1\",\"name\":\"Front Intake\",\"rpm\":812,\"percent\":41,"
    "\"header_port\":\"SYS_FAN1 (4-Pin PWM)\"}],"
    "\"disks\":[{\"name\":\"Samsung SSD 970 EVO Plus 1TB\",\"identifier\":\"/nvme/1\",\"health_pct\":97}]}\n"
    "print {\"cpu_temp\":62.25,\"driver_loaded\":true,\"name\":\"\xFF\xFE\"}\n"
    "print not json\n"
    "print {\"cpu_temp\":63.5,\"driver_loaded\":true,\"fans\":[{\"id\":\"sys-fan-1\",\"name\":\"Front Intake\","
    "\"rpm\":812,\"percent\":41,\"header_port\":\"SYS_FAN1 (4-Pin PWM)\"}]}\n"
    "exit 0\n";

// Reads the whole file as bytes so the comparison with the golden file is exact.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the scripted sidecar with its output piped into the snapshot, read to its end.
SidecarSnapshotHandle run_scripted_sidecar(const halvex::test::TempDir& dir) {
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    // The peer binary runs as Tarnvel from bin, with its script written beside it in the same
    // working directory.
    std::filesystem::copy_file(std::filesystem::path(HALVEX_PEERS_DIR) / "scripted_sidecar", bin / "Tarnvel");
    dir.write("bin/sidecar_script.txt", SIDECAR_SCRIPT);
    halvex::platform::SpawnOptions options;
    options.program = (bin / "Tarnvel").string();
    options.working_dir = bin.string();
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    std::error_code ec;
    auto child = halvex::platform::spawn_process(options, ec);
    EXPECT_TRUE(child.has_value()) << ec.message();
    auto snapshot = make_sidecar_snapshot();
    // If spawning fails, the expectation above records it and an empty snapshot is returned, so
    // the test still runs to the JSON comparison.
    if (!child) return snapshot;
    attach_sidecar_output(*snapshot, std::move(child->stdout_pipe));
    // Polls every millisecond while read_sidecar_output returns true, for at most 60000 rounds,
    // which is about one minute.
    for (int i = 0; i < 60'000 && read_sidecar_output(*snapshot); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Closing the child's stdin once its output has been read lets it finish before wait_process
    // collects it.
    child->stdin_pipe.reset();
    EXPECT_TRUE(halvex::platform::wait_process(*child).has_value());
    return snapshot;
}

}  // namespace

TEST(GoldenSnapshot, FixtureTreeScriptedSidecarAndInventoryGiveTheExpectedJson) {
    FixtureTree tree;
    auto snapshot = run_scripted_sidecar(tree);

    // The sensor tree, as cached from an earlier fetch.
    SensorTreeStatics sensor_tree;
    const auto now = std::chrono::steady_clock::now();
    // The sensor-tree clock is frozen at the cache entry's own stamp, so the cached HTTP reading
    // counts as current.
    sensor_tree.now = [now] { return now; };
    SidecarHttpSnapshot http;
    SidecarGpuReading gpu;
    gpu.name = "NVIDIA GeForce RTX 3070";
    gpu.temp = 58;
    gpu.load = 37;
    gpu.power_w = 118.5f;
    gpu.memory_used = 2048;
    gpu.memory_total = 8192;
    http.gpu = gpu;
    http.storage_health["wdc wd10ezex-08wn4a0"] = 88;
    http.connected = true;
    *sensor_tree.SIDECAR_HTTP_CACHE.lock() = CachedSidecarHttpSnapshot{http, now};

    halvex::process_state::ProcessStatics statics;
    LatestTelemetrySlot latest;
    TelemetryLoopConfig config;
    config.roots = tree.roots();
    config.statics = &statics;
    config.latest = &latest;
    config.sensor_tree = &sensor_tree;
    // A fixed wall clock keeps every timestamp in the JSON the same from run to run.
    config.clock = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1765634709) + std::chrono::milliseconds(250));
    };
    const std::string lsblk = (tree.path() / "lsblk").string();
    // The fake lsblk is a shell script that prints the fixture inventory and is made executable.
    // smartctl points at a path that does not exist.
    tree.write("lsblk", "#!/bin/sh\ncat '" + std::string(HALVEX_FIXTURES_DIR) + "/disk_inventory/lsblk_desktop.json'\n");
    ::chmod(lsblk.c_str(), 0755);
    config.disk_tools = DiskInventoryTools{lsblk, (tree.path() / "no-smartctl").string()};
    // Runs each worker body inline, so its results are in place before collect_cycle.
    config.start_worker = [](std::function<void()> body) { body(); };

    TelemetryCollector collector(config, snapshot);
    // One second of work between the start refresh and the first cycle.
    tree.write("proc/stat",
               "cpu  4300 0 2050 14600 50 0 0 0 0 0\n"
               "cpu0 1200 0 600 3650 50 0 0 0 0 0\n"
               "cpu1 1000 0 550 3700 0 0 0 0 0 0\n"
               "cpu2 1050 0 400 3600 0 0 0 0 0 0\n"
               "cpu3 1050 0 500 3650 0 0 0 0 0 0\n");
    // New counters are written after the collector's start read, so the cycle's network figures
    // come from the difference between the two reads.
    tree.write("proc/net/dev",
               "Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n"
               "    lo:  999999 29 0 0 0 0 0 0 999999 29 0 0 0 0 0 0\n"
               "wlan0:  1000000 1 0 0 0 0 0 0 204800 1 0 0 0 0 0 0\n"
               "enp3s0: 5131072 1 0 0 0 0 0 0 400000 1 0 0 0 0 0 0\n");
    const std::string json = telemetry_payload_to_json(collector.collect_cycle());

    const auto golden = std::filesystem::path(HALVEX_SOURCE_DIR) / "tests/fixtures/telemetry/golden_snapshot.json";
    // In update mode the file is rewritten first, so the comparison below passes on that run.
    if (const char* update = std::getenv("HALVEX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary) << json << "\n";
    }
    // The golden file ends with a newline, which the generated JSON lacks.
    EXPECT_EQ(json + "\n", read_file(golden));
}
