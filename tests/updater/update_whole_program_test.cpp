// The real program on its browser host against a loopback update server, and the way out
// after an install in a process of its own.
#include <sys/wait.h>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "tar_maker.hpp"
#include "update_test_support.hpp"

using namespace halvex;
using namespace halvex::test;
using nlohmann::json;

namespace {

using UpdateWholeProgram = UpdaterTest;

// Env variables point the real program's endpoint, CA file, install root and TMPDIR at this test's
// tree. It is then driven through two dashboard commands: a check that must report the manifest's
// version, notes and date, and an install that must stop at signature verification.
TEST_F(UpdateWholeProgram, TheRealProgramIsOfferedTheUpdateAndRefusesAPackageNotSignedByItsKey) {
    fs::create_directories(tree.path("made"));
    const std::string pkg = tree.path("made/p.tar.gz").string();
    ASSERT_TRUE(make_tar_gz(pkg, {{TarEntry::Kind::file, "bin/halvex", "#!/bin/sh\n", 0755}}));
    const std::string signature = minisign_sign(key, pkg);  // a test key, not the program's
    const std::string package = read_text(pkg);

    UpdateServer peer(cert);
    // peer is captured by reference because the package URL needs the port, which is known only
    // after start(). Requests reach this handler only after that.
    peer.server().Get("/brimsen/update.json", [&](const httplib::Request&, httplib::Response& res) {
        ++manifest_requests;
        res.set_content(manifest("0.7.0", peer.url("/pkg"), signature,
                                 {{"notes", "Lighting studio"}, {"pub_date", "2025-01-15T14:30:00Z"}}),
                        "application/json");
    });
    peer.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/octet-stream");
    });
    peer.start();

    fs::create_directories(tree.path("work"));
    fs::create_directories(tree.path("tmp"));
    auto run = start_program(tree, fs::path(HALVEX_BUILD_DIR) / "halvex", {}, tree.path("work"), "halvex",
                             {"HALVEX_UPDATE_ENDPOINT=" + peer.url("/brimsen/update.json"),
                              "HALVEX_UPDATE_CA_FILE=" + cert.cert.string(),
                              "HALVEX_INSTALL_ROOT=" + tree.path("install").string(),
                              "TMPDIR=" + tree.path("tmp").string()});
    ASSERT_GT(run.pid, 0);
    std::optional<Dashboard> dash;
    // Polls until dashboard_of finds a dashboard in the program's output. On failure both output
    // streams are printed.
    ASSERT_TRUE(wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();

    // The pub_date "2025-01-15T14:30:00Z" comes back in the dialog text form, as publish_date_test
    // expects it.
    EXPECT_EQ(invoke(*dash, "check_app_update", json::object(), 60),
              json({{"ok",
                     {{"should_update", true},
                      {"current_version", HALVEX_VERSION},
                      {"target_version", "0.7.0"},
                      {"notes", "Lighting studio"},
                      {"date", "2025-01-15 14:30:00.0 +00:00:00"}}}}));

    json r = invoke(*dash, "download_and_install_update", json::object(), 60);
    ASSERT_TRUE(r.contains("err")) << r.dump();
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix; the key named after it
    // is not fixed here.
    EXPECT_EQ(r["err"].get<std::string>().rfind(
                  "Download & install error: signature verification failed: the signature was made with key ", 0),
              0u)
        << r.dump();
    // Refused by its signature: the program never said it was going to install it.
    EXPECT_EQ(run.stdout_text().find("triggering installer"), std::string::npos) << run.stdout_text();
    expect_installation_untouched();
    // The refused download must leave nothing in the program's TMPDIR.
    EXPECT_TRUE(fs::is_empty(tree.path("tmp")));
    // The test expects two manifest fetches across the check and the install command.
    EXPECT_EQ(manifest_requests.load(), 2);
    ::kill(run.pid, SIGTERM);
    run.wait();
}

// Runs the update_installer peer directly, with a package and a version, in place of the whole
// program.
TEST_F(UpdateWholeProgram, AfterTheInstallTheNewVersionRunsAndTheProgramExitsWithZero) {
    fs::create_directories(tree.path("made"));
    const std::string pkg = tree.path("made/p.tar.gz").string();
    // The new version records that it ran, where, and which program it was told it replaces
    // (it waits for that one to end before it starts).
    ASSERT_TRUE(make_tar_gz(pkg, {{TarEntry::Kind::file, "bin/halvex",
                                   "#!/bin/sh\necho \"$HALVEX_REPLACES_PID\" > ../../replaces.txt\npwd > ../../started.txt\n",
                                   0755}}));
    auto run = start_program(tree, fs::path(HALVEX_PEERS_DIR) / "update_installer", {pkg, "0.7.0"}, tree.root(),
                             "installer", {"HALVEX_INSTALL_ROOT=" + tree.path("install").string()});
    ASSERT_GT(run.pid, 0);
    // The pid is kept before waiting, so it can be compared with the HALVEX_REPLACES_PID the new
    // version was given.
    const pid_t installer = run.pid;
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.stdout_text();
    // The new version may run after the installer has exited, so the test waits for the file and
    // then for content. The shell creates the file before pwd writes into it.
    ASSERT_TRUE(wait_for_file(tree.path("install/started.txt")));
    ASSERT_TRUE(wait_until([&] { return !read_text(tree.path("install/started.txt")).empty(); }));
    const std::string now = current_target();
    // The new folder starts with halvex-0.7.0-; the suffix after it is not fixed by this test.
    EXPECT_EQ(now.rfind("halvex-0.7.0-", 0), 0u) << now;
    // canonical resolves the current link and any others, so the path compares against the bin
    // folder's real location.
    EXPECT_EQ(read_text(tree.path("install/started.txt")), fs::canonical(tree.path("install") / now / "bin").string() + "\n");
    EXPECT_EQ(read_text(tree.path("install/replaces.txt")), std::to_string(installer) + "\n");
}

}  // namespace
