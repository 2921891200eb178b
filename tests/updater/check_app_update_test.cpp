// check_app_update against a loopback HTTPS update server.
#include <chrono>

#include "update_test_support.hpp"

using namespace halvex;
using namespace halvex::test;
using nlohmann::json;

namespace {

using CheckAppUpdate = UpdaterTest;

// The installed version is 0.6.3, as current_version shows. A manifest with that same version
// gives should_update false, and target_version, notes and date are null even though this manifest
// carries notes. So notes are reported only for a newer version.
TEST_F(CheckAppUpdate, SameVersionAnswersNothingNewerWithNulls) {
    UpdateServer peer(cert);
    serve_manifest(peer, manifest("0.6.3", "https://127.0.0.1:1/p.tar.gz", "sig", {{"notes", "n"}}));
    peer.start();
    auto r = updater::check_app_update(settings(peer));
    // Streaming r.body makes a failed assertion show the updater's error text instead of a bare
    // false.
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body,
              R"({"should_update":false,"current_version":"0.6.3","target_version":null,"notes":null,"date":null})");
    // An older version, or the same one with build data, is nothing newer either.
    for (const char* v : {"0.6.2", "0.6.3+build.9", "0.6.3-rc.1"}) {
        // Each version gets its own server, since one UpdateServer is given one manifest before it
        // starts. 0.6.2 is older. "+build.9" is build data, which has no effect on precedence, so
        // it equals 0.6.3. "-rc.1" is a prerelease, which ranks below 0.6.3.
        UpdateServer p2(cert);
        serve_manifest(p2, manifest(v));
        p2.start();
        r = updater::check_app_update(settings(p2));
        // Only the should_update member is compared, so the other members' exact text is not
        // pinned here.
        EXPECT_TRUE(r.ok && json::parse(r.body)["should_update"] == false) << v << ": " << r.body;
    }
}

// 0.7.0-beta.2 is newer than 0.6.3 because the minor number is compared before the prerelease is
// looked at. A prerelease is therefore still offered.
TEST_F(CheckAppUpdate, NewerVersionIsOfferedWithNotesAndDate) {
    UpdateServer peer(cert);
    serve_manifest(peer, manifest("0.7.0-beta.2", "https://127.0.0.1:1/p.tar.gz", "sig",
                                  {{"notes", "Faster charts"}, {"pub_date", "2025-06-01T09:05:00.5+02:00"}}));
    peer.start();
    auto r = updater::check_app_update(settings(peer));
    ASSERT_TRUE(r.ok) << r.body;
    // The manifest's RFC 3339 date is rewritten as a date and time separated by a space. The hour
    // loses its leading zero, the fraction stays, and the offset gains a seconds field (+02:00
    // becomes +02:00:00).
    EXPECT_EQ(r.body, R"({"should_update":true,"current_version":"0.6.3","target_version":"0.7.0-beta.2",)"
                      R"("notes":"Faster charts","date":"2025-06-01 9:05:00.5 +02:00:00"})");
}

// A newer version whose manifest has no notes and no pub_date still reports true, and null stands
// in both places.
TEST_F(CheckAppUpdate, NewerVersionWithoutNotesAndDateHasNullsThere) {
    UpdateServer peer(cert);
    serve_manifest(peer, manifest("1.0.0", "https://127.0.0.1:1/p.tar.gz", "sig"));
    peer.start();
    auto r = updater::check_app_update(settings(peer));
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body,
              R"({"should_update":true,"current_version":"0.6.3","target_version":"1.0.0","notes":null,"date":null})");
}

// The handler holds the request for five seconds, one more than the updater's four-second
// deadline. The check gives up before any content is set, even though that content would offer
// 9.0.0.
TEST_F(CheckAppUpdate, ASlowServerTimesOutAfterFourSecondsAndItsAnswerIsNotUsed) {
    UpdateServer peer(cert);
    peer.server().Get("/brimsen/update.json", [&](const httplib::Request&, httplib::Response& res) {
        ++manifest_requests;
        // The counter was bumped before this hold, so it counts a request that arrived but was
        // never answered in time.
        peer.hold(std::chrono::seconds(5));
        res.set_content(manifest("9.0.0", "https://127.0.0.1:1/p.tar.gz", "sig"), "application/json");
    });
    peer.start();
    const auto start = std::chrono::steady_clock::now();
    auto r = updater::check_app_update(settings(peer));
    const auto waited = std::chrono::steady_clock::now() - start;
    // A late 9.0.0 must not turn into an offer: the result is a failure with the fixed timeout
    // text.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Update check timed out after 4s (server busy)");
    // Exactly one request arrived, so the check made a single attempt.
    EXPECT_EQ(manifest_requests.load(), 1);
    // The deadline bounds the wait from below; how far above it lies is the machine's load.
    EXPECT_GE(waited, std::chrono::milliseconds(3990));
}

// Broken settings are refused before any connection. Both entry points must return the same
// initialization text for each case, and the server must see no request at all.
TEST_F(CheckAppUpdate, AnUnbuildableUpdaterSendsNoRequest) {
    UpdateServer peer(cert);
    serve_manifest(peer, manifest("9.0.0"));
    peer.start();
    struct Case {
        const char* name;
        std::function<void(updater::UpdaterSettings&)> spoil;
        std::string error;
    };
    // The plain-HTTP address uses the peer's real port and path, so the scheme is the only thing
    // wrong with it.
    const std::string http_endpoint = "http://127.0.0.1:" + std::to_string(peer.port()) + "/brimsen/update.json";
    const std::vector<Case> cases = {
        {"plain HTTP endpoint", [&](auto& s) { s.endpoints = {http_endpoint}; },
         "Updater initialization error: the update endpoint " + http_endpoint + " is not an HTTPS address"},
        {"no endpoint", [](auto& s) { s.endpoints.clear(); },
         "Updater initialization error: no update endpoint is configured"},
        {"not an address", [](auto& s) { s.endpoints = {"update server"}; },
         "Updater initialization error: the update endpoint update server is not an HTTPS address"},
        {"unusable key", [](auto& s) { s.pubkey = "untrusted comment: x\nAAAA\n"; },
         "Updater initialization error: invalid updater public key: the public key has the wrong length"},
        {"empty key", [](auto& s) { s.pubkey.clear(); },
         "Updater initialization error: invalid updater public key: the public key is empty"},
    };
    for (const auto& c : cases) {
        auto s = settings(peer);
        // Each case spoils a single field of settings that would otherwise work against this peer.
        c.spoil(s);
        auto r = updater::check_app_update(s);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.body, c.error) << c.name;
        // download_and_install_update is given the same spoiled settings and must fail with the
        // identical text. That shows both paths build the updater the same way before doing
        // anything else.
        r = updater::download_and_install_update(s, collect_events());
        EXPECT_EQ(r.body, c.error) << c.name;
    }
    // Summed over all ten calls, nothing reached the manifest route and no progress event was
    // sent.
    EXPECT_EQ(manifest_requests.load(), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(CheckAppUpdate, FailedChecksNameTheServersHost) {
    // Every failure after the updater is built is prefixed with the server's host. Only that
    // leading text is pinned, using rfind at position 0 as a starts-with test.
    struct Case {
        const char* name;
        std::function<void(UpdateServer&)> serve;
        std::string error_start;
    };
    // The notes alone are 1 << 20 = 1048576 bytes, so with the JSON around them the body is over 1
    // MiB.
    std::string big = manifest("9.0.0", "", "", {{"notes", std::string(1 << 20, 'x')}});
    // The "newer without a package" case shows that a missing package only becomes an error once
    // the version is newer than 0.6.3.
    const std::vector<Case> cases = {
        {"404", [](UpdateServer& p) {
             // Only /other is routed, so the manifest path answers 404.
             p.server().Get("/other", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
         },
         "Check failed on 127.0.0.1: Manifest request failed with status: `404 Not Found`"},
        {"not JSON", [this](UpdateServer& p) { serve_manifest(p, "<html>"); },
         "Check failed on 127.0.0.1: invalid update manifest: not JSON"},
        {"no version", [this](UpdateServer& p) { serve_manifest(p, R"({"notes":"x"})"); },
         "Check failed on 127.0.0.1: invalid update manifest: no text \"version\""},
        {"newer without a package for us", [this](UpdateServer& p) { serve_manifest(p, manifest("9.0.0")); },
         "Check failed on 127.0.0.1: the update manifest lists no platforms"},
        {"over 1 MiB", [this, big](UpdateServer& p) { serve_manifest(p, big); },
         "Check failed on 127.0.0.1: the update manifest is larger than 1 MiB"},
        {"redirect to plain HTTP", [](UpdateServer& p) {
             p.server().Get("/brimsen/update.json", [](const httplib::Request&, httplib::Response& res) {
                 // A redirect from HTTPS to plain HTTP must fail. Only the host prefix is checked,
                 // so the rest of the message is free.
                 res.set_redirect("http://127.0.0.1:9/brimsen/update.json");
             });
         },
         "Check failed on 127.0.0.1: "},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh server, because routes are set up before start.
        UpdateServer peer(cert);
        c.serve(peer);
        peer.start();
        auto r = updater::check_app_update(settings(peer));
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.body.rfind(c.error_start, 0), 0u) << c.name << ": " << r.body;
    }
}

TEST_F(CheckAppUpdate, AnHttpsRedirectIsFollowed) {
    UpdateServer peer(cert);
    peer.server().Get("/brimsen/update.json", [&](const httplib::Request&, httplib::Response& res) {
        // The redirect goes to another HTTPS path on the same peer, so the same certificate still
        // checks out there.
        res.set_redirect(peer.url("/moved/update.json"));
    });
    peer.server().Get("/moved/update.json", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(manifest("0.8.0", "https://127.0.0.1:1/p.tar.gz", "sig"), "application/json");
        // The redirected request still carries the Accept header, so headers survive the redirect.
        EXPECT_EQ(req.get_header_value("Accept"), "application/json");
    });
    peer.start();
    auto r = updater::check_app_update(settings(peer));
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(json::parse(r.body)["target_version"], "0.8.0");
}

// Both blocks fail during the TLS handshake, so no manifest request is ever counted in either of
// them.
TEST_F(CheckAppUpdate, ThePeersCertificateAndHostAreVerified) {
    {
        // Signed by nobody we trust: the system's trust store does not know it.
        UpdateServer peer(cert);
        serve_manifest(peer, manifest("9.0.0"));
        peer.start();
        auto s = settings(peer);
        // Only foreign_cert is trusted here, and this peer presents cert, so its chain cannot be
        // verified.
        s.ca_file = foreign_cert.cert.string();
        auto r = updater::check_app_update(s);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body.rfind("Check failed on 127.0.0.1: ", 0), 0u) << r.body;
    }
    {
        // Trusted, but made out to another host.
        UpdateServer peer(foreign_cert);
        serve_manifest(peer, manifest("9.0.0"));
        peer.start();
        auto s = settings(peer);
        // Now the peer presents foreign_cert, which is trusted but names another host, so host
        // verification rejects it.
        s.ca_file = foreign_cert.cert.string();
        auto r = updater::check_app_update(s);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body.rfind("Check failed on 127.0.0.1: ", 0), 0u) << r.body;
    }
    // The zero count across both blocks shows that refused connections never reached the HTTP
    // handler.
    EXPECT_EQ(manifest_requests.load(), 0);
}

}  // namespace
