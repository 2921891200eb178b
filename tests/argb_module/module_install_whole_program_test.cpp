// The module install through the real program's browser host: a local package in the
// working folder, the page's events on the event stream, the status afterwards, and the
// package's OpenRGB server started from the module folder by the rescan that ends the install.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "installer_rig.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

// The program in app/ and, in its working folder, a package that carries the fake OpenRGB
// server as its openrgb (with one controller, "Packaged Strip"); the program's settings for it.
struct AnsweringPackageWorld {
    TempTree tree;
    int openrgb_port = free_loopback_port();
    std::string digest;

    AnsweringPackageWorld() {
        fs::create_directories(tree.path("app"));
        fs::create_directories(tree.path("work"));
        fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        RawEntry server = RawEntry::deflated("OpenRGB/openrgb", read_bytes(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb"));
        server.unix_mode = 0100755;
        const json controllers = {
            {"controllers", {{{"type", 4}, {"name", "Packaged Strip"}, {"zones", {{{"name", "Strip"}, {"count", 4}}}}}}}};
        write_bytes(tree.path("work/halvex-argb-module.zip"),
                    build_zip({server, RawEntry::stored_file("OpenRGB/fake_openrgb.json", controllers.dump()),
                               RawEntry::stored_file("OpenRGB/README.txt", std::string(1100000, 'r'))}));
        digest = sha256_hex_of(tree.path("work/halvex-argb-module.zip"));
    }
    ProgramRun start(const std::string& name) {
        return start_program(tree, tree.path("app/halvex"), {}, tree.path("work"), name,
                             {"HALVEX_ARGB_MODULE_SHA256=" + digest, "HALVEX_OPENRGB_SYSTEM_PATHS=",
                              "HALVEX_OPENRGB_PORT=" + std::to_string(openrgb_port),
                              // 100 ms apart: up to 30 s for a server slow to start listening
                              "HALVEX_OPENRGB_RETRIES=300", "HALVEX_OPENRGB_RETRY_PAUSE_MS=100",
                              "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    }
};

TEST(ModuleInstallWholeProgram, LocalPackageIsInstalledWithTheEventsOnTheStream) {
    AnsweringPackageWorld world;
    TempTree& tree = world.tree;
    ASSERT_GT(fs::file_size(tree.path("work/halvex-argb-module.zip")), 1000000u);
    const std::string digest = world.digest;
    const int openrgb_port = world.openrgb_port;
    ProgramRun run = world.start("install");
    std::optional<Dashboard> dash;
    ASSERT_TRUE(wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();

    json before = invoke(*dash, "get_argb_module_status", json::object());
    ASSERT_TRUE(before.contains("ok")) << before.dump();
    EXPECT_EQ(before["ok"]["installed"], false);

    std::string received;  // every event block with its blank line, as the stream carried it
    DashboardEvents events(
        *dash,
        [&received](const std::string& event) {
            received += event + "\n\n";
            return event.find("\"phase\":\"completed\"") == std::string::npos;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(events.wait_connected());

    json reply = invoke(*dash, "download_and_install_argb_module", json::object(), 120);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << run.stdout_text() << run.stderr_text();
    EXPECT_EQ(reply["ok"]["installed"], true);
    EXPECT_EQ(reply["ok"]["install_type"], "InAppDownload");
    const fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    EXPECT_EQ(reply["ok"]["module_path"], (module_dir / "OpenRGB/openrgb").string());

    EXPECT_TRUE(events.wait_ended(std::chrono::seconds(30)));
    events.stop();
    const std::string prefix = "data: {\"event\":\"argb-download-progress\",\"payload\":";
    for (const std::string& phase_message :
         {std::string("{\"phase\":\"downloading\",\"bytes_received\":0,\"total_bytes\":21242670,\"percent\":0.0,"
                      "\"speed_mbps\":0.0,\"message\":\"Initializing ARGB Lighting Module download...\"}"),
          std::string("{\"phase\":\"verifying\",\"bytes_received\":21242670,\"total_bytes\":21242670,\"percent\":100.0,"
                      "\"speed_mbps\":0.0,\"message\":\"Verifying SHA-256 package checksum...\"}"),
          std::string("{\"phase\":\"extracting\",\"bytes_received\":21242670,\"total_bytes\":21242670,\"percent\":100.0,"
                      "\"speed_mbps\":0.0,\"message\":\"Unpacking ARGB hardware modules into ") +
              module_dir.string() + "...\"}",
          std::string("{\"phase\":\"completed\",\"bytes_received\":21242670,\"total_bytes\":21242670,\"percent\":100.0,"
                      "\"speed_mbps\":0.0,\"message\":\"ARGB lighting controller module successfully installed and "
                      "activated!\"}")})
        EXPECT_NE(received.find(prefix + phase_message + "}\n\n"), std::string::npos) << phase_message << "\n" << received;
    EXPECT_NE(received.find("Unpacking package stream ("), std::string::npos) << received;

    json after = invoke(*dash, "get_argb_module_status", json::object());
    EXPECT_EQ(after["ok"]["installed"], true) << after.dump();
    EXPECT_EQ(after["ok"]["install_type"], "InAppDownload");
    EXPECT_EQ(fs::status(module_dir / "OpenRGB/openrgb").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(tree.path("home/localappdata/Halvex/modules/halvex-argb-module-download.zip")));
    const std::string out = run.stdout_text();
    EXPECT_NE(out.find("[ARGB Downloader] Found local package archive at halvex-argb-module.zip"), std::string::npos);
    EXPECT_NE(out.find("[ARGB Downloader] Verified SHA-256 checksum: " + digest), std::string::npos);
    EXPECT_NE(out.find("[ARGB Module] Hot-initializing ARGB hardware engine..."), std::string::npos);

    // The rescan at the end of the install started the server from the package just unpacked,
    // with the program's server arguments, and its controller is now part of the lighting state.
    const fs::path server_dir = module_dir / "OpenRGB";
    ASSERT_TRUE(wait_for_file(server_dir / "record_pid.txt")) << run.stdout_text() << run.stderr_text();
    EXPECT_EQ(read_text(server_dir / "record_args.txt"),
              "--server\n--server-port\n" + std::to_string(openrgb_port) + "\n--server-host\n127.0.0.1\n--noautoconnect\n");
    const pid_t server_pid = recorded_pid(server_dir);
    EXPECT_TRUE(process_alive(server_pid));
    EXPECT_NE(out.find("[ARGB Engine] Internal OpenRGB headless server spawned with PID: " + std::to_string(server_pid)),
              std::string::npos)
        << out;
    json state = invoke(*dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    bool listed = false;
    for (const auto& d : state["ok"]["devices"]) listed = listed || d.value("name", "") == "Packaged Strip";
    EXPECT_TRUE(listed) << state.dump() << "\n" << run.stdout_text() << run.stderr_text();
    auto ids = fake_openrgb::recorded_ids(fake_openrgb::read_packet_record(server_dir / "record_packets.jsonl"));
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1u), ids.end()) << json(ids).dump();

    (void)invoke(*dash, "exit_application_and_services", json::object());
    int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(wait_until([&] { return !process_alive(server_pid); }));  // the stop sequence ended it
}

// Every file below a folder (relative path -> mode and content), folders with a "/".
std::map<std::string, std::string> files_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            out[rel + "/"] = "";
        } else {
            out[rel] = std::to_string(static_cast<unsigned>(fs::symlink_status(it->path()).permissions())) + ":" +
                       read_bytes(it->path());
        }
    }
    return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A module package: a server that only exits, a padding file above the package floor and
// `plugins` small files, each showing the version.
std::vector<RawEntry> module_entries(const std::string& version, int plugins) {
    RawEntry exe = RawEntry::stored_file("OpenRGB/openrgb", "#!/bin/sh\n# " + version + "\nexit 0\n");
    exe.unix_mode = 0100755;
    std::vector<RawEntry> v{exe, RawEntry::stored_file("OpenRGB/README.txt", std::string(1100000, 'r') + version)};
    for (int i = 0; i < plugins; ++i)
        v.push_back(RawEntry::deflated("OpenRGB/plugins/p" + std::to_string(i) + ".so",
                                       sample_content(4000, static_cast<unsigned>(i)) + version));
    return v;
}

// The program with a package in its working folder and the module folder of a completed
// install of another package; each start gets a fresh run in the same world.
struct ModuleWorld {
    TempTree tree;
    fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    std::vector<std::string> env;

    explicit ModuleWorld(const std::string& package) {
        fs::create_directories(tree.path("app"));
        fs::create_directories(tree.path("work"));
        fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        write_bytes(tree.path("work/halvex-argb-module.zip"), package);
        env = {"HALVEX_ARGB_MODULE_SHA256=" + sha256_hex_of(tree.path("work/halvex-argb-module.zip")),
               "HALVEX_OPENRGB_SYSTEM_PATHS=", "HALVEX_OPENRGB_PORT=" + std::to_string(free_loopback_port()),
               "HALVEX_OPENRGB_RETRIES=1", "HALVEX_OPENRGB_RETRY_PAUSE_MS=10"};
    }
    ProgramRun start() { return start_program(tree, tree.path("app/halvex"), {}, tree.path("work"), "halvex", env); }
};

std::optional<Dashboard> dashboard_when_up(const ProgramRun& run) {
    std::optional<Dashboard> dash;
    if (!wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); })) return std::nullopt;
    return dash;
}

// The module folder as a completed install of `version` leaves it, made with the installer
// of a first run of the program. These packages' servers end at once: the install says so
// instead of calling the module activated, and its files and flags stay in place.
std::map<std::string, std::string> install_once(ModuleWorld& world) {
    ProgramRun run = world.start();
    auto dash = dashboard_when_up(run);
    EXPECT_TRUE(dash) << run.stderr_text();
    if (!dash) return {};
    json reply = invoke(*dash, "download_and_install_argb_module", json::object(), 120);
    EXPECT_EQ(reply, json({{"err", "The ARGB module was installed, but its OpenRGB server could not be started or "
                                   "ended right after its start."}}))
        << run.stderr_text();
    json status = invoke(*dash, "get_argb_module_status", json::object());
    EXPECT_EQ(status["ok"]["installed"], true) << status.dump();
    (void)invoke(*dash, "exit_application_and_services", json::object());
    run.wait();
    return files_of(world.module_dir);
}

// A reinstall stops the module's server to swap its files; the server is started again from
// the new files before the install calls the module activated, and the lighting reaches it.
TEST(ModuleInstallWholeProgram, AReinstallStartsTheModulesServerAgainBeforeItSaysActivated) {
    AnsweringPackageWorld world;
    ProgramRun run = world.start("reinstall");
    auto dash = dashboard_when_up(run);
    ASSERT_TRUE(dash) << run.stderr_text();
    const fs::path server_dir = world.tree.path("home/localappdata/Halvex/modules/argb/OpenRGB");

    json first = invoke(*dash, "download_and_install_argb_module", json::object(), 120);
    ASSERT_TRUE(first.contains("ok")) << first.dump() << run.stderr_text();
    ASSERT_TRUE(wait_for_file(server_dir / "record_pid.txt")) << run.stdout_text() << run.stderr_text();
    const pid_t before = recorded_pid(server_dir);

    json again = invoke(*dash, "download_and_install_argb_module", json::object(), 120);
    ASSERT_TRUE(again.contains("ok")) << again.dump() << run.stderr_text();
    // The swap put fresh files in place: a record there is the new server's (written once it
    // listens), started by the install itself: nothing else reaches for the lighting here.
    ASSERT_TRUE(wait_for_file(server_dir / "record_pid.txt")) << "no server runs after the reinstall\n"
                                                             << run.stdout_text() << run.stderr_text();
    const pid_t after = recorded_pid(server_dir);
    EXPECT_NE(after, before);
    EXPECT_TRUE(process_alive(after));
    EXPECT_TRUE(wait_until([&] { return !process_alive(before); }));
    EXPECT_EQ(count_of(run.stdout_text(), "[ARGB Module] Hot-initializing ARGB hardware engine..."), 2u);
    json state = invoke(*dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    bool listed = false;
    for (const auto& d : state["ok"]["devices"]) listed = listed || d.value("name", "") == "Packaged Strip";
    EXPECT_TRUE(listed) << state.dump();

    (void)invoke(*dash, "exit_application_and_services", json::object());
    run.wait();
}

TEST(ModuleInstallWholeProgram, PackageRefusedAtItsLastEntryLeavesTheOldModuleByteForByte) {
    ModuleWorld world(build_zip(module_entries("old", 3)));
    const auto old = install_once(world);
    ASSERT_TRUE(old.count("OpenRGB/openrgb"));

    auto bad = module_entries("new", 3);
    bad.back().crc ^= 0x10;  // the checksum of the last entry does not match its content
    write_bytes(world.tree.path("work/halvex-argb-module.zip"), build_zip(bad));
    world.env[0] = "HALVEX_ARGB_MODULE_SHA256=" + sha256_hex_of(world.tree.path("work/halvex-argb-module.zip"));

    ProgramRun run = world.start();
    auto dash = dashboard_when_up(run);
    ASSERT_TRUE(dash) << run.stderr_text();
    json reply = invoke(*dash, "download_and_install_argb_module", json::object(), 120);
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    EXPECT_EQ(reply["err"].get<std::string>().rfind("Cannot copy zip content to " +
                                                        (world.module_dir / "OpenRGB/plugins/p2.so").string() +
                                                        ": CRC-32 mismatch",
                                                    0),
              0u)
        << reply.dump();
    EXPECT_TRUE(files_of(world.module_dir) == old);
    EXPECT_EQ(names_in(world.module_dir.parent_path()), std::vector<std::string>{"argb"});
    json status = invoke(*dash, "get_argb_module_status", json::object());
    EXPECT_EQ(status["ok"]["installed"], true) << status.dump();
    EXPECT_EQ(status["ok"]["module_path"], (world.module_dir / "OpenRGB/openrgb").string());
    EXPECT_EQ(status["ok"]["is_corrupted"], false);
    (void)invoke(*dash, "exit_application_and_services", json::object());
    run.wait();
}

// The program is killed at a random moment of an install; its next start finds the module it
// had or the one it was installing, whole, says so, and nothing else is left beside it.
TEST(ModuleInstallWholeProgram, ProgramKilledDuringAnInstallStartsWithTheOldOrTheNewModule) {
    const std::string packages[2] = {build_zip(module_entries("one", 120)), build_zip(module_entries("two", 120))};
    ModuleWorld world(packages[0]);
    std::map<std::string, std::string> whole[2];
    whole[0] = install_once(world);
    ASSERT_TRUE(whole[0].count("OpenRGB/openrgb"));

    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> moment_ms(0, 1500);
    int current = 0;
    for (int round = 0; round < 4; ++round) {
        const int next = 1 - current;
        write_bytes(world.tree.path("work/halvex-argb-module.zip"), packages[next]);
        world.env[0] = "HALVEX_ARGB_MODULE_SHA256=" + sha256_hex_of(world.tree.path("work/halvex-argb-module.zip"));
        {
            ProgramRun run = world.start();
            auto dash = dashboard_when_up(run);
            ASSERT_TRUE(dash) << run.stderr_text();
            auto install = std::async(std::launch::async, [d = *dash] {
                return invoke(d, "download_and_install_argb_module", json::object(), 120);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(rng)));
            ::kill(run.pid, SIGKILL);
            run.wait();
            install.wait();
        }
        ProgramRun again = world.start();
        auto dash = dashboard_when_up(again);
        ASSERT_TRUE(dash) << again.stderr_text();
        const auto now = files_of(world.module_dir);
        const bool is_old = now == whole[current];
        const bool is_new = !is_old && now.count("OpenRGB/openrgb") &&
                            now.at("OpenRGB/openrgb").find(next == 0 ? "# one" : "# two") != std::string::npos;
        ASSERT_TRUE(is_old || is_new) << "round " << round;
        if (is_new) {
            if (whole[next].empty()) {  // the first time this package's install completed
                EXPECT_TRUE(now.count(".install-complete") && now.count("OpenRGB/plugins/p119.so")) << "round " << round;
                whole[next] = now;
            }
            EXPECT_TRUE(now == whole[next]) << "round " << round;
            current = next;
        }
        EXPECT_EQ(names_in(world.module_dir.parent_path()), std::vector<std::string>{"argb"}) << "round " << round;
        json status = invoke(*dash, "get_argb_module_status", json::object());
        EXPECT_EQ(status["ok"]["installed"], true) << status.dump();
        EXPECT_EQ(status["ok"]["is_corrupted"], false) << status.dump();
        EXPECT_EQ(read_bytes(world.module_dir / "OpenRGB/openrgb"),
                  std::string("#!/bin/sh\n# ") + (current == 0 ? "one" : "two") + "\nexit 0\n");
        (void)invoke(*dash, "exit_application_and_services", json::object());
        again.wait();
    }
}

}  // namespace
}  // namespace halvex::test
