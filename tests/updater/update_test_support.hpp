/*
 * Gives the updater tests their fixture, UpdaterTest. Once per suite it fills a shared temporary
 * tree with a loopback certificate, a certificate for another host name, and two minisign keys.
 * Before each test, SetUp lays out a downloads folder and an install folder whose current link
 * points at halvex-0.6.3. settings() ties UpdaterSettings to one UpdateServer, the trusted key and
 * these folders, and swaps program start and exit for callbacks that record into started and
 * exits. Events from collect_events are guarded by a mutex and a condition variable, so the test
 * thread can block in wait_for_events.
 */
#pragma once
// What the updater's tests share: one certificate pair and two minisign key pairs made for
// the whole run, an update server per test, and an installation folder laid out as a real
// one (<root>/current -> halvex-0.6.3, holding bin/halvex).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/semantic_version.hpp"
#include "update_server.hpp"
#include "updater/update_commands.hpp"

namespace halvex::test {

class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new TempTree();
        cert = make_update_server_certificate(*shared, "loopback", "IP:127.0.0.1,DNS:localhost");
        foreign_cert = make_update_server_certificate(*shared, "foreign", "DNS:updates.other.invalid");
        key = make_minisign_key(*shared, "trusted");
        other_key = make_minisign_key(*shared, "other");
    }
    static void TearDownTestSuite() { delete shared; }

    void SetUp() override {
        fs::create_directories(tree.path("downloads"));
        fs::create_directories(tree.path("install/halvex-0.6.3/bin"));
        tree.write("install/halvex-0.6.3/bin/halvex", "old version\n");
        // owner_all lets the owner execute the old program, as an installed binary would be.
        fs::permissions(tree.path("install/halvex-0.6.3/bin/halvex"), fs::perms::owner_all);
        // The link target is relative, and current_target and expect_installation_untouched
        // compare against it exactly as written.
        fs::create_directory_symlink("halvex-0.6.3", tree.path("install/current"));
    }

    // The settings the real program would have, pointed at this test's peer and folders.
    updater::UpdaterSettings settings(const UpdateServer& peer) {
        updater::UpdaterSettings s;
        s.endpoints = {peer.url("/brimsen/update.json")};
        s.pubkey = key.public_text();
        s.current_version = *app_config::parse_semantic_version("0.6.3");
        s.ca_file = cert.cert.string();
        s.download_folder = tree.path("downloads").string();
        s.install.root = tree.path("install");
        // The lambda captures this, so the settings must not outlive the fixture. Each start
        // records the path and returns start_error, where nullopt means the start worked.
        s.install.start_program = [this](const fs::path& program) -> std::optional<std::string> {
            started.push_back(program);
            return start_error;
        };
        s.install.exit_program = [this] { ++exits; };
        return s;
    }

    // extra is the base object, so version and platforms overwrite any keys of the same name in
    // it. With no url, no platforms member is written, so manifest("0.7.0") gives
    // {"version":"0.7.0"}.
    static std::string manifest(const std::string& version, const std::string& url = "",
                                const std::string& signature = "", const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json m = extra;
        m["version"] = version;
        if (!url.empty()) m["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signature}};
        return m.dump();
    }

    // Serves text as the manifest and counts the requests.
    void serve_manifest(UpdateServer& peer, const std::string& text) {
        // text is captured by copy, so the handler keeps it after this call returns. The counter
        // is atomic because handlers run on the server's thread.
        peer.server().Get("/brimsen/update.json", [this, text](const httplib::Request&, httplib::Response& res) {
            ++manifest_requests;
            res.set_content(text, "application/json");
        });
    }

    // The installation folder's entries, sorted, and where current points.
    std::vector<std::string> install_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tree.path("install"))) names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, hence the sort before comparing.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string current_target() const {
        std::error_code ec;
        // With the error_code overload, a missing current or one that is not a link yields an
        // empty string instead of an exception.
        return fs::read_symlink(tree.path("install/current"), ec).string();
    }
    void expect_installation_untouched() const {
        EXPECT_EQ(current_target(), "halvex-0.6.3");
        EXPECT_EQ(install_entries(), (std::vector<std::string>{"current", "halvex-0.6.3"}));
        EXPECT_EQ(read_text(tree.path("install/current/bin/halvex")), "old version\n");
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(exits, 0);
        // The downloads folder must also be empty, so nothing from a refused download is left
        // behind.
        EXPECT_TRUE(fs::is_empty(tree.path("downloads")));
    }

    // Events the command emitted, in order.
    updater::EmitFn collect_events() {
        return [this](const std::string& name, const std::string& payload) {
            std::lock_guard<std::mutex> lock(events_mutex);
            events.push_back({name, payload});
            events_cv.notify_all();
        };
    }
    // Every collected event is expected to be a download-progress event; only their payloads are
    // returned.
    std::vector<std::string> progress_payloads() {
        std::lock_guard<std::mutex> lock(events_mutex);
        std::vector<std::string> out;
        for (const auto& e : events) {
            EXPECT_EQ(e.first, "update-download-progress");
            out.push_back(e.second);
        }
        return out;
    }
    // Blocks (up to a generous limit) until count events have gone out.
    bool wait_for_events(std::size_t count) {
        std::unique_lock<std::mutex> lock(events_mutex);
        // The predicate is checked again on every wake. The result is false if fewer than count
        // events have arrived within 30 seconds.
        return events_cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
    }

    // Inline statics let the header define these shared members without a separate source file.
    static inline TempTree* shared = nullptr;
    static inline UpdateServerCertificate cert, foreign_cert;
    static inline MinisignKey key, other_key;

    TempTree tree;
    std::atomic<int> manifest_requests{0};
    std::vector<fs::path> started;
    std::optional<std::string> start_error;
    int exits = 0;
    std::mutex events_mutex;
    std::condition_variable events_cv;
    std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace halvex::test
