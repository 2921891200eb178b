// download_and_install_update against a loopback HTTPS update server, with packages made
// and signed by minisign at test time, installed into a test folder laid out as a real
// installation.
#include "tar_maker.hpp"
#include "update_test_support.hpp"

using namespace halvex;
using namespace halvex::test;
using nlohmann::json;

namespace {

// The fixture adds helpers that build signed packages and serve an offer of 0.7.0 from the same
// peer that serves the manifest.
class DownloadAndInstall : public UpdaterTest {
protected:
    // A package holding a new bin/halvex, and its signature by key.
    std::string make_package(const MinisignKey& by, std::string& signature, bool legacy = false) {
        // Packages are built inside the test tree, outside the install and downloads folders that
        // the assertions inspect.
        const std::string path = tree.path("made/package.tar.gz").string();
        fs::create_directories(tree.path("made"));
        // The archive holds a folder entry, an executable, and a plain file in a folder with no
        // entry of its own.
        EXPECT_TRUE(make_tar_gz(path, {{TarEntry::Kind::folder, "./bin", "", 0755},
                                       {TarEntry::Kind::file, "./bin/halvex", "new version\n", 0755},
                                       {TarEntry::Kind::file, "./share/readme.txt", "0.7.0", 0644}}));
        // legacy chooses minisign's legacy signature over the prehashed one. Both must be
        // accepted.
        signature = minisign_sign(by, path, legacy);
        // The package bytes come back as a std::string, holding binary data.
        return read_text(path);
    }
    // This gives a valid signature over arbitrary bytes, for tests that fail at a later step or
    // never reach verification.
    std::string sign_bytes(const std::string& bytes, const MinisignKey& by = key) {
        fs::create_directories(tree.path("made"));
        auto path = tree.write("made/bytes.bin", bytes);
        return minisign_sign(by, path);
    }

    // Serves a manifest offering 0.7.0 at /pkg of the same peer (whose port is known once it
    // runs), signed with signature.
    void offer(UpdateServer& peer, const std::string& signature, const std::string& path = "/pkg") {
        // signature and path are captured by value because the handler runs after offer returns.
        // peer is captured by reference because its port is known only once it runs.
        peer.server().Get("/brimsen/update.json", [this, &peer, signature, path](const httplib::Request&,
                                                                                 httplib::Response& res) {
            ++manifest_requests;
            // peer.url(path) is evaluated per request, so the package address carries the port
            // that was actually bound.
            res.set_content(manifest("0.7.0", peer.url(path), signature), "application/json");
        });
    }
    // The manifest's offer and the package bytes at /pkg.
    void serve_offer(UpdateServer& peer, const std::string& package, const std::string& signature) {
        offer(peer, signature);
        // The package is copied into the handler so it outlives the caller's string.
        peer.server().Get("/pkg", [package](const httplib::Request& req, httplib::Response& res) {
            // Package requests must ask for octet-stream and name the current version in
            // User-Agent.
            EXPECT_EQ(req.get_header_value("Accept"), "application/octet-stream");
            EXPECT_EQ(req.get_header_value("User-Agent"), "Halvex-Updater/0.6.3");
            res.set_content(package, "application/octet-stream");
        });
    }

    // run uses the fixture's settings for this peer and records progress events in events.
    updater::UpdateCommandResult run(UpdateServer& peer) {
        return updater::download_and_install_update(settings(peer), collect_events());
    }
};

TEST_F(DownloadAndInstall, AGoodPackageIsInstalledSwitchedInAndTheNewVersionStarted) {
    // Each signature style gets a full install from the same starting layout.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // A TEST_F sets up only once, so state is reset by hand between loop passes: TearDown,
        // then removal of the install and downloads folders and the recorded starts, exits and
        // events, then SetUp.
        TearDown();
        fs::remove_all(tree.path("install"));
        fs::remove_all(tree.path("downloads"));
        started.clear();
        exits = 0;
        events.clear();
        SetUp();

        std::string signature;
        std::string package = make_package(key, signature, legacy);
        UpdateServer peer(cert);
        serve_offer(peer, package, signature);
        peer.start();
        ::testing::internal::CaptureStdout();
        auto r = run(peer);
        std::string out = ::testing::internal::GetCapturedStdout();

        ASSERT_TRUE(r.ok) << r.body;
        // The body is a JSON string literal, quotes included.
        EXPECT_EQ(r.body, "\"Update downloaded and installed successfully. Please restart Halvex.\"");
        EXPECT_NE(out.find("[Auto-Updater] Package downloaded, triggering installer...\n"), std::string::npos);
        // current ends up pointing at a freshly made folder whose name starts with halvex-0.7.0-.
        const std::string now = current_target();
        EXPECT_EQ(now.rfind("halvex-0.7.0-", 0), 0u) << now;
        EXPECT_EQ(read_text(tree.path("install/current/bin/halvex")), "new version\n");
        EXPECT_EQ(read_text(tree.path("install/current/share/readme.txt")), "0.7.0");
        EXPECT_EQ(read_text(tree.path("install/halvex-0.6.3/bin/halvex")), "old version\n");  // kept for going back
        // The new binary is started exactly once, through the current path, and one exit is
        // recorded.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0], tree.path("install/current/bin/halvex"));
        EXPECT_EQ(exits, 1);
        auto payloads = progress_payloads();
        ASSERT_FALSE(payloads.empty());
        // The last progress payload is 100.0, which is what a finished download with a declared
        // length reports.
        EXPECT_EQ(payloads.back(), "100.0");
        // The downloaded package is removed once it has been installed.
        EXPECT_TRUE(fs::is_empty(tree.path("downloads")));
    }
}

// A body with a declared length of 300, sent in three parts of 100, must give one event per part
// at 100/300, 200/300 and 300/300 of the whole.
TEST_F(DownloadAndInstall, ThreeEqualPartsWithALengthGiveThirds) {
    const std::string bytes(300, 'p');
    const std::string signature = sign_bytes(bytes);
    UpdateServer peer(cert);
    offer(peer, signature);
    peer.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
        // Declaring 300 up front is what gives each event a real percentage rather than 0.
        res.set_content_provider(300, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // One part at a time: the next goes out once the last one's event has.
                                     wait_for_events(offset / 100);
                                     // offset advances by 100 per call (0, 100, 200), and offset /
                                     // 100 is the number of events that must already exist before
                                     // this part is written.
                                     sink.write(bytes.data() + offset, 100);
                                     return true;
                                 });
    });
    peer.start();
    auto r = run(peer);
    // The payloads are JSON number texts, so they are compared exactly: 100/300*100 prints as
    // 33.33333333333333.
    EXPECT_EQ(progress_payloads(), (std::vector<std::string>{"33.33333333333333", "66.66666666666666", "100.0"}));
    // The bytes verify but are no archive: refused before anything changes.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("Download & install error: the package is not a .tar.gz archive", 0), 0u) << r.body;
    expect_installation_untouched();
}

// Chunked transfer sends no length. Every progress event carries 0, and the download still
// completes and installs.
TEST_F(DownloadAndInstall, WithoutADeclaredLengthEveryEventCarriesZeroAndTheInstallGoesOn) {
    std::string signature;
    const std::string package = make_package(key, signature);
    UpdateServer peer(cert);
    offer(peer, signature);
    peer.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            // Parts are 40 bytes, and the last one is shorter.
            const std::size_t part = 40;
            // Once offset reaches the end, sink.done() closes the chunked body.
            if (offset >= package.size()) {
                sink.done();
                return true;
            }
            // Waiting for offset / 40 events makes each chunk arrive on its own, so it produces
            // exactly one event.
            wait_for_events(offset / part);
            sink.write(package.data() + offset, std::min(part, package.size() - offset));
            return true;
        });
    });
    peer.start();

    auto r = run(peer);
    ASSERT_TRUE(r.ok) << r.body;
    auto payloads = progress_payloads();
    // This is the count of chunks rounded up. For example, 100 bytes give (100 + 39) / 40 = 3
    // events.
    EXPECT_EQ(payloads.size(), (package.size() + 39) / 40);
    // Each payload is parsed and compared as a number, so any spelling of zero passes.
    for (const auto& p : payloads) EXPECT_EQ(json::parse(p), 0.0) << p;
    EXPECT_EQ(read_text(tree.path("install/current/bin/halvex")), "new version\n");
}

TEST_F(DownloadAndInstall, PercentageFollowsTheFormula) {
    // The division comes first: 100 / 300 * 100, which differs from 100 / 3 in the last bit.
    EXPECT_EQ(updater::download_percentage(100, 300), 100.0 / 300.0 * 100.0);
    // Reading this line with the one above: the result comes from dividing first and then
    // multiplying, and it is not the same double as 100.0 / 3.0.
    EXPECT_NE(updater::download_percentage(100, 300), 100.0 / 3.0);
    EXPECT_EQ(updater::download_percentage(200, 300), 200.0 / 300.0 * 100.0);
    EXPECT_EQ(updater::download_percentage(300, 300), 100.0);
    EXPECT_EQ(updater::download_percentage(500, 300), 100.0);  // more than declared stays at 100
    // A total of zero and an unknown total both report 0, which also avoids a division by zero.
    EXPECT_EQ(updater::download_percentage(500, 0), 0.0);
    EXPECT_EQ(updater::download_percentage(500, std::nullopt), 0.0);
    // json dump prints the shortest text that reads back to the same double, and that is the exact
    // payload text the events carry.
    EXPECT_EQ(json(updater::download_percentage(100, 300)).dump(), "33.33333333333333");
    EXPECT_EQ(json(updater::download_percentage(200, 300)).dump(), "66.66666666666666");
}

// The offer points at a path with no route, so the download gets a 404. The signature is valid for
// other bytes, but it is never reached.
TEST_F(DownloadAndInstall, A404PackageSendsNoEventAndNamesTheStatus) {
    UpdateServer peer(cert);
    offer(peer, sign_bytes("x"), "/missing.tar.gz");
    peer.start();
    auto r = run(peer);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Download & install error: `Download request failed with status: 404 Not Found`");
    // A failed status sends no progress event.
    EXPECT_TRUE(progress_payloads().empty());
    expect_installation_untouched();
}

TEST_F(DownloadAndInstall, BadSignaturesAndChangedPackagesAreRefusedWithTheInstallationUntouched) {
    // Both packages are built from the same entries. other_sig signs the same layout with a key
    // that is not trusted.
    std::string good_sig, other_sig;
    const std::string package = make_package(key, good_sig);
    make_package(other_key, other_sig);  // same bytes, signed by a key we do not trust
    std::string changed = package;
    // Flipping the lowest bit of the middle byte leaves the size the same but breaks the signature
    // match.
    changed[changed.size() / 2] ^= 0x01;
    std::string garbage_sig = "untrusted comment: x\nRUQAAAAAAAAAAA==\ntrusted comment: y\nAAAA\n";

    struct Case {
        const char* name;
        std::string served, signature, error_start;
    };
    const std::vector<Case> cases = {
        {"malformed signature", package, garbage_sig, "Download & install error: invalid package signature: "},
        {"another key", package, other_sig, "Download & install error: signature verification failed: the signature was made with key "},
        {"one byte changed", changed, good_sig,
         "Download & install error: signature verification failed: the signature does not match the package"},
    };
    for (const auto& c : cases) {
        // events is cleared per case so the progress check sees only this download.
        events.clear();
        UpdateServer peer(cert);
        offer(peer, c.signature);
        // c is captured by reference. That holds because the server and its handler are destroyed
        // at the end of this loop pass.
        peer.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.served, "application/octet-stream");
        });
        peer.start();
        ::testing::internal::CaptureStdout();
        auto r = run(peer);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.body.rfind(c.error_start, 0), 0u) << c.name << ": " << r.body;
        expect_installation_untouched();
        // The malformed-signature case is exempt, so no order between download and signature
        // parsing is pinned for it.
        if (std::string(c.name) != "malformed signature") {
            // Downloaded in full before the verification refused it.
            EXPECT_FALSE(progress_payloads().empty()) << c.name;
        }
        // A package that fails its verification is never announced as going to the installer.
        EXPECT_EQ(out.find("triggering installer"), std::string::npos) << c.name << ": " << out;
    }
}

TEST_F(DownloadAndInstall, NoNewerVersionAndAFailedCheckStartNoDownload) {
    {
        UpdateServer peer(cert);
        // An equal version ends the run before any download, with a message naming the host.
        serve_manifest(peer, manifest("0.6.3", "https://127.0.0.1:1/p", "sig"));
        peer.start();
        auto r = run(peer);
        EXPECT_EQ(r.body, "No newer version available on 127.0.0.1");
    }
    {
        UpdateServer peer(cert);
        // A JSON array is valid JSON but not an object, and the error is reported with the query
        // prefix.
        serve_manifest(peer, "[]");
        peer.start();
        auto r = run(peer);
        EXPECT_EQ(r.body, "Failed to query update manifest: invalid update manifest: not a JSON object");
    }
    // Neither run sent an event or touched the installation.
    EXPECT_TRUE(progress_payloads().empty());
    expect_installation_untouched();
}

TEST_F(DownloadAndInstall, APackageAddressThatIsNotHttpsIsRefused) {
    UpdateServer peer(cert);
    // The manifest's package address uses plain HTTP, so it is refused with a fixed message.
    serve_manifest(peer, manifest("0.7.0", "http://127.0.0.1:9/p.tar.gz", sign_bytes("x")));
    peer.start();
    auto r = run(peer);
    EXPECT_EQ(r.body, "Download & install error: the package address is not an HTTPS address");
    expect_installation_untouched();
}

TEST_F(DownloadAndInstall, AnOversizedPackageIsRefusedByItsDeclaredLength) {
    const std::string bytes(4096, 'b');
    UpdateServer peer(cert);
    offer(peer, sign_bytes(bytes));
    peer.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "application/octet-stream");
    });
    peer.start();
    auto s = settings(peer);
    // The limit is 1000 bytes, below the declared 4096, so the package is refused by its
    // Content-Length before any byte counts as progress.
    s.max_package_bytes = 1000;
    auto r = updater::download_and_install_update(s, collect_events());
    EXPECT_EQ(r.body.rfind("Download & install error: the update package is larger than", 0), 0u) << r.body;
    // No event means the refusal came before the body was read.
    EXPECT_TRUE(progress_payloads().empty());
    expect_installation_untouched();
}

// The package verifies and unpacks, but starting it fails. The old version has to be current again
// afterwards.
TEST_F(DownloadAndInstall, WhenTheNewVersionCannotStartTheOldOneIsSwitchedBackIn) {
    std::string signature;
    const std::string package = make_package(key, signature);
    UpdateServer peer(cert);
    serve_offer(peer, package, signature);
    peer.start();
    // start_error makes the fixture's start of the new binary fail with this text.
    start_error = "Permission denied";
    auto r = run(peer);
    EXPECT_EQ(r.body, "Download & install error: the new version could not be started: Permission denied");
    ASSERT_EQ(started.size(), 1u);  // it was tried once
    // The one recorded start is dropped before the installation is compared.
    started.clear();
    expect_installation_untouched();
}

// current is made a real folder instead of a link. The update must still leave current as a folder
// holding the new version.
TEST_F(DownloadAndInstall, ACurrentFolderIsExchangedInOneStep) {
    // The link is removed first, then the old version folder takes its name.
    fs::remove(tree.path("install/current"));
    fs::rename(tree.path("install/halvex-0.6.3"), tree.path("install/current"));
    std::string signature;
    const std::string package = make_package(key, signature);
    UpdateServer peer(cert);
    serve_offer(peer, package, signature);
    peer.start();
    auto r = run(peer);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_TRUE(fs::is_directory(tree.path("install/current")));
    EXPECT_FALSE(fs::is_symlink(tree.path("install/current")));
    EXPECT_EQ(read_text(tree.path("install/current/bin/halvex")), "new version\n");
    // There are exactly two entries: the new current and the old folder moved aside under a
    // halvex-previous- name with "old version" inside.
    auto names = install_entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("halvex-previous-", 0), 0u) << names[1];
    EXPECT_EQ(read_text(tree.path("install") / names[1] / "bin/halvex"), "old version\n");
}

TEST_F(DownloadAndInstall, AnInstallationNotLaidOutForUpdatesIsLeftAlone) {
    std::string signature;
    const std::string package = make_package(key, signature);
    UpdateServer peer(cert);
    serve_offer(peer, package, signature);
    peer.start();
    auto s = settings(peer);
    // Clearing the install root makes the installation unfit for updates. The error then repeats
    // the settings' own not_updatable_reason.
    s.install.root.clear();
    auto r = updater::download_and_install_update(s, collect_events());
    EXPECT_EQ(r.body, "Download & install error: " + s.install.not_updatable_reason);
    expect_installation_untouched();
}

}  // namespace
