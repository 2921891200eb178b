// HTTPS transfers against a loopback TLS peer: only verified HTTPS, redirects that stay on
// HTTPS, the user agent, a size cap and the stall time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "https_download/https_download.hpp"
#include "https_peer.hpp"

namespace halvex::test {
namespace {

using https_download::download_to_file;
using https_download::fetch_small;
using https_download::HttpsOptions;

// Options that trust only the test authority's certificate, with 20-second connect and stall
// limits.
HttpsOptions trusting() {
    HttpsOptions o;
    o.ca_file = TestCertificates::get().ca_file();
    o.connect_timeout = std::chrono::seconds(20);
    o.stall_timeout = std::chrono::seconds(20);
    return o;
}

TEST(HttpsDownload, FetchesThroughHttpsRedirectsIntoTheFile) {
    TempTree tree;
    HttpsPeer peer;
    const std::string body = sample_content(300000, 8);
    peer.serve("/real.zip", body);
    peer.redirect("/moved.zip", "/real.zip");
    peer.start();
    write_bytes(tree.path("out.zip"), std::string(500000, 'o'));  // emptied first
    // The redirect is followed on HTTPS, and the 500000-byte earlier file must end as exactly the
    // 300000-byte body.
    EXPECT_EQ(download_to_file(peer.url("/moved.zip"), tree.path("out.zip"), trusting()), std::nullopt);
    EXPECT_TRUE(read_bytes(tree.path("out.zip")) == body);
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"/moved.zip", "/real.zip"}));
    EXPECT_EQ(peer.user_agents(), (std::vector<std::string>{"Halvex/0.5.9", "Halvex/0.5.9"}));
}

TEST(HttpsDownload, RefusesWhatIsNotVerifiedHttps) {
    TempTree tree;
    HttpsPeer peer;
    peer.serve("/a.zip", "body");
    peer.redirect("/to-plain", "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.zip");
    peer.status("/gone", 404);
    peer.start();
    HttpsOptions stranger = trusting();
    stranger.ca_file = TestCertificates::get().stranger_ca_file();
    // Each case must fail with a non-empty message: plain HTTP, an HTTPS redirect to HTTP, a
    // server certificate not signed by the trusted authority, and a 404.
    struct Case {
        const char* label;
        std::string url;
        HttpsOptions options;
    } cases[] = {
        {"plain http", "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.zip", trusting()},
        {"redirect to http", peer.url("/to-plain"), trusting()},
        {"unknown authority", peer.url("/a.zip"), stranger},
        {"not found", peer.url("/gone"), trusting()},
    };
    for (const auto& c : cases) {
        auto err = download_to_file(c.url, tree.path("out.bin"), c.options);
        EXPECT_TRUE(err) << c.label;
        if (err) {
            EXPECT_FALSE(err->empty()) << c.label;
        }
    }
    // Only the redirect and the missing file were ever asked for.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"/to-plain", "/gone"}));
}

TEST(HttpsDownload, SmallFetchesAreCapped) {
    HttpsPeer peer;
    peer.serve("/sig", "untrusted comment: x\nabc\n");
    peer.serve("/big", std::string(100000, 'b'));
    peer.start();
    // The cap is 1024 bytes: a 25-byte body comes back whole, a 100000-byte one is an error that
    // names the cap.
    auto ok = fetch_small(peer.url("/sig"), 1024, trusting());
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.body, "untrusted comment: x\nabc\n");
    auto big = fetch_small(peer.url("/big"), 1024, trusting());
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.error.find("larger than 1024 bytes"), std::string::npos) << big.error;
}

TEST(HttpsDownload, StalledServerIsLeft) {
    TempTree tree;
    HttpsPeer peer;
    auto released = std::make_shared<std::atomic<bool>>(false);
    peer.serve_stalling("/slow.zip", released);
    peer.start();
    HttpsOptions o = trusting();
    // The peer sends four bytes then nothing, so the one-second stall limit must end the transfer;
    // released is set only afterwards, letting the blocked handler return before the peer's
    // destructor joins its thread.
    o.stall_timeout = std::chrono::seconds(1);
    auto err = download_to_file(peer.url("/slow.zip"), tree.path("slow.zip"), o);
    released->store(true);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("Operation too slow"), std::string::npos) << *err;
}

}  // namespace
}  // namespace halvex::test
