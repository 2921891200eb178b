// The module install through the real program's browser host: a local package in the
// working folder, the page's events on the event stream, the status afterwards, and the
// package's OpenRGB server started from the module folder by the rescan that ends the install.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <future>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "installer_rig.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

TEST(ModuleInstallWholeProgram, LocalPackageIsInstalledWithTheEventsOnTheStream) {
    TempTree tree;
    fs::create_directories(tree.path("app"));
    fs::create_directories(tree.path("work"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    // The package carries the fake OpenRGB server as its openrgb.
    RawEntry server = RawEntry::deflated("OpenRGB/openrgb", read_bytes(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb"));
    server.unix_mode = 0100755;
    const json controllers = {{"controllers",
                               {{{"type", 4}, {"name", "Packaged Strip"}, {"zones", {{{"name", "Strip"}, {"count", 4}}}}}}}};
    write_bytes(tree.path("work/halvex-argb-module.zip"),
                build_zip({server, RawEntry::stored_file("OpenRGB/fake_openrgb.json", controllers.dump()),
                           RawEntry::stored_file("OpenRGB/README.txt", std::string(1100000, 'r'))}));
    ASSERT_GT(fs::file_size(tree.path("work/halvex-argb-module.zip")), 1000000u);
    const std::string digest = sha256_hex_of(tree.path("work/halvex-argb-module.zip"));

    const int openrgb_port = free_loopback_port();
    ProgramRun run = start_program(tree, tree.path("app/halvex"), {}, tree.path("work"), "install",
                                   {"HALVEX_ARGB_MODULE_SHA256=" + digest, "HALVEX_OPENRGB_SYSTEM_PATHS=",
                                    "HALVEX_OPENRGB_PORT=" + std::to_string(openrgb_port),
                                    // 100 ms apart: up to 30 s for a server slow to start listening
                                    "HALVEX_OPENRGB_RETRIES=300",
                                    "HALVEX_OPENRGB_RETRY_PAUSE_MS=100", "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    std::optional<Dashboard> dash;
    ASSERT_TRUE(wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();

    json before = invoke(*dash, "get_argb_module_status", json::object());
    ASSERT_TRUE(before.contains("ok")) << before.dump();
    EXPECT_EQ(before["ok"]["installed"], false);

    std::string received;
    std::atomic<bool> stop{false};
    std::promise<void> connected;
    auto reader = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", dash->port);
        client.set_read_timeout(60, 0);
        httplib::Headers headers{{"Host", "127.0.0.1:" + std::to_string(dash->port)}};
        bool signalled = false;
        client.Get("/__shell/events?token=" + dash->token, headers, [&](const char* data, std::size_t len) {
            received.append(data, len);
            if (!signalled && received.find(": connected") != std::string::npos) {
                signalled = true;
                connected.set_value();
            }
            return !stop && received.find("\"phase\":\"completed\"") == std::string::npos;
        });
        if (!signalled) connected.set_value();
    });
    ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    json reply = invoke(*dash, "download_and_install_argb_module", json::object(), 120);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << run.stdout_text() << run.stderr_text();
    EXPECT_EQ(reply["ok"]["installed"], true);
    EXPECT_EQ(reply["ok"]["install_type"], "InAppDownload");
    const fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    EXPECT_EQ(reply["ok"]["module_path"], (module_dir / "OpenRGB/openrgb").string());

    EXPECT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    stop = true;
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
              "--server\n--server-port\n" + std::to_string(openrgb_port) + "\n--server-host\n127.0.0.1\n");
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

}  // namespace
}  // namespace halvex::test
