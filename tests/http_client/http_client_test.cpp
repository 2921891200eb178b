// The HTTP client against real loopback peers: HTTPS to a TLS peer (only verified HTTPS,
// redirects that stay on HTTPS, the user agent, the status, size caps, the stall time-out and
// the deadline) and plain HTTP to a loopback peer (no redirect, no proxy, a capped head); a
// caller's stop flag.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "../argb_module/https_peer.hpp"
#include "../telemetry/loopback_http_peer.hpp"
#include "http_client/http_download.hpp"

namespace halvex::test {
namespace {

using http_client::BodySink;
using http_client::download_to_file;
using http_client::fetch_small;
using http_client::http_get;
using http_client::TransferOptions;
using http_client::TransferResult;
using telemetry::testing::LoopbackHttpPeer;

// Options that trust the test CA. The 20 s connect and stall limits are generous, so only tests
// that lower them on purpose can see a time-out.
TransferOptions trusting() {
    TransferOptions o;
    o.ca_file = TestCertificates::get().ca_file();
    o.connect_timeout = std::chrono::seconds(20);
    o.stall_timeout = std::chrono::seconds(20);
    return o;
}

TEST(HttpClient, FetchesThroughHttpsRedirectsIntoTheFile) {
    TempTree tree;
    HttpsPeer peer;
    const std::string body = sample_content(300000, 8);
    peer.serve("/real.zip", body);
    peer.redirect("/moved.zip", "/real.zip");
    peer.start();
    // The file is pre-filled with 500000 bytes, more than the 300000-byte body, so the comparison
    // below fails unless the download truncates the file rather than writing over its start.
    write_bytes(tree.path("out.zip"), std::string(500000, 'o'));  // emptied first
    EXPECT_EQ(download_to_file(peer.url("/moved.zip"), tree.path("out.zip"), trusting()), std::nullopt);
    EXPECT_TRUE(read_bytes(tree.path("out.zip")) == body);
    // Two recorded paths show that the redirect was followed with a fresh request, and the user
    // agent is sent on both.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"/moved.zip", "/real.zip"}));
    EXPECT_EQ(peer.user_agents(), (std::vector<std::string>{"Halvex/" HALVEX_VERSION, "Halvex/" HALVEX_VERSION}));
}

TEST(HttpClient, RefusesWhatIsNotVerifiedHttps) {
    TempTree tree;
    HttpsPeer peer;
    peer.serve("/a.zip", "body");
    peer.redirect("/to-plain", "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.zip");
    peer.status("/gone", 404);
    peer.start();
    // Swapping in a CA that did not sign the peer's certificate makes verification fail; the
    // request list below shows /a.zip was never asked for over TLS.
    TransferOptions stranger = trusting();
    stranger.ca_file = TestCertificates::get().stranger_ca_file();
    struct Case {
        const char* label;
        std::string url;
        TransferOptions options;
    } cases[] = {
        {"plain http", "http://127.0.0.1:" + std::to_string(peer.port()) + "/a.zip", trusting()},
        {"redirect to http", peer.url("/to-plain"), trusting()},
        {"unknown authority", peer.url("/a.zip"), stranger},
        {"not found", peer.url("/gone"), trusting()},
    };
    // Each case must fail with a non-empty error text; the label streamed with the expectation
    // names the failing case.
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

TEST(HttpClient, SmallFetchesAreCapped) {
    HttpsPeer peer;
    peer.serve("/sig", "untrusted comment: x\nabc\n");
    peer.serve("/big", std::string(100000, 'b'));
    peer.start();
    // The 25-byte signature-like body fits the 1024-byte cap, while the 100000-byte body exceeds
    // it and the error names the cap.
    auto ok = fetch_small(peer.url("/sig"), 1024, trusting());
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.body, "untrusted comment: x\nabc\n");
    auto big = fetch_small(peer.url("/big"), 1024, trusting());
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.error.find("larger than 1024 bytes"), std::string::npos) << big.error;
}

TEST(HttpClient, StalledServerIsLeft) {
    TempTree tree;
    HttpsPeer peer;
    auto released = std::make_shared<std::atomic<bool>>(false);
    peer.serve_stalling("/slow.zip", released);
    peer.start();
    TransferOptions o = trusting();
    // Only the stall limit is lowered to 1 s; the peer is released after the call returns so its
    // serving thread can finish.
    o.stall_timeout = std::chrono::seconds(1);
    auto err = download_to_file(peer.url("/slow.zip"), tree.path("slow.zip"), o);
    released->store(true);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("Operation too slow"), std::string::npos) << *err;
}


// What a receiver sees of one transfer.
struct Received {
    // Each on_total call is recorded, so a second call or a missing one shows up as a wrong vector
    // size. on_part returns true to keep the transfer going.
    std::vector<std::optional<std::uint64_t>> totals;
    std::string body;
    BodySink sink() {
        BodySink s;
        s.on_total = [this](std::optional<std::uint64_t> t) { totals.push_back(t); };
        s.on_part = [this](std::string_view part) {
            EXPECT_EQ(totals.size(), 1u);  // the total comes first, once
            body.append(part);
            return true;
        };
        return s;
    }
};

TEST(HttpClient, StatusAndDeclaredTotalComeFromTheAnswer) {
    HttpsPeer peer;
    const std::string body = sample_content(200000, 3);
    peer.serve("/file", body);
    peer.serve("/empty", "");
    peer.status("/gone", 404);
    peer.status("/teapot", 418);
    peer.start();
    {
        Received r;
        auto result = http_get(peer.url("/file"), trusting(), r.sink());
        EXPECT_EQ(result.outcome, TransferResult::Outcome::ok) << result.error;
        EXPECT_EQ(result.status, 200);
        // The declared total is the body's length from the answer; an empty body declares 0 rather
        // than no total.
        EXPECT_EQ(r.totals, (std::vector<std::optional<std::uint64_t>>{body.size()}));
        EXPECT_TRUE(r.body == body);
    }
    {
        Received r;
        EXPECT_EQ(http_get(peer.url("/empty"), trusting(), r.sink()).outcome, TransferResult::Outcome::ok);
        EXPECT_EQ(r.totals, (std::vector<std::optional<std::uint64_t>>{0}));
    }
    // 404 gets a reason phrase but 418 is given as the bare number. fetch_small turns either
    // status into "the server answered " followed by that text.
    const std::pair<const char*, std::string> statuses[] = {{"/gone", "404 Not Found"}, {"/teapot", "418"}};
    for (const auto& [path, text] : statuses) {
        Received r;
        auto result = http_get(peer.url(path), trusting(), r.sink());
        EXPECT_EQ(result.outcome, TransferResult::Outcome::status) << path;
        EXPECT_EQ(http_client::status_text(result.status), text);
        EXPECT_TRUE(r.totals.empty() && r.body.empty()) << "the body of a failed answer is not handed over";
        EXPECT_EQ(fetch_small(peer.url(path), 1024, trusting()).error, "the server answered " + text);
    }
}

TEST(HttpClient, StatusTexts) {
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"}, {404, "404 Not Found"}, {429, "429 Too Many Requests"}, {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"}, {413, "413 Content Too Large"}, {599, "599"}, {0, "0"}};
    // Known codes map to "code phrase"; 599 and 0 have no phrase and come back as the number
    // alone.
    for (const auto& [status, text] : cases) EXPECT_EQ(http_client::status_text(status), text);
}

TEST(HttpClient, TheReceiverCanStopAndCapsHaveTheCallersText) {
    HttpsPeer peer;
    peer.serve("/file", sample_content(300000, 5));
    peer.start();
    std::size_t parts = 0;
    BodySink stop_at_first;
    // The first call makes parts 1 and returns 1 < 1, that is false, so the receiver refuses the
    // first part and the transfer ends as failed after exactly one part.
    stop_at_first.on_part = [&](std::string_view) { return ++parts < 1; };
    auto stopped = http_get(peer.url("/file"), trusting(), stop_at_first);
    EXPECT_EQ(stopped.outcome, TransferResult::Outcome::failed);
    EXPECT_EQ(parts, 1u);

    TransferOptions small = trusting();
    // A 1000-byte cap against a 300000-byte body: the error must be the caller's text verbatim,
    // and an empty sink is enough since nothing is meant to arrive.
    small.max_bytes = 1000;
    small.too_large_text = "the package is too large";
    auto refused = http_get(peer.url("/file"), small, BodySink{});
    EXPECT_EQ(refused.outcome, TransferResult::Outcome::failed);
    EXPECT_EQ(refused.error, "the package is too large");
}

TEST(HttpClient, TheDeadlineEndsTheWholeExchange) {
    HttpsPeer peer;
    auto released = std::make_shared<std::atomic<bool>>(false);
    peer.serve_stalling("/slow", released);
    peer.start();
    TransferOptions o = trusting();
    // The 300 ms deadline fires long before the 20 s stall limit from trusting(), so the outcome
    // is timed_out rather than failed.
    o.deadline = std::chrono::milliseconds(300);
    auto result = http_get(peer.url("/slow"), o, BodySink{});
    EXPECT_EQ(result.outcome, TransferResult::Outcome::timed_out) << result.error;
    // A stall is a failure of its own, not the deadline.
    o.deadline.reset();
    o.stall_timeout = std::chrono::seconds(1);
    result = http_get(peer.url("/slow"), o, BodySink{});
    released->store(true);
    EXPECT_EQ(result.outcome, TransferResult::Outcome::failed);
    EXPECT_NE(result.error.find("too slow"), std::string::npos) << result.error;
}

TransferOptions loopback() {
    TransferOptions o;
    // Plain HTTP to a peer on this machine, with a 20 s deadline and a 1 << 20 = 1048576-byte cap
    // on the body.
    o.scheme = http_client::Scheme::loopback_http;
    o.deadline = std::chrono::seconds(20);
    o.max_bytes = 1 << 20;
    return o;
}

std::string loopback_url(const LoopbackHttpPeer& peer, const std::string& path = "/data.json") {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

TEST(HttpClient, LoopbackHttpIsReachedDirectly) {
    LoopbackHttpPeer peer;
    peer.set({.body = "{\"a\":1}"});
    // A proxy named by the environment is not used for a peer on this machine.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    Received r;
    // The proxy variables point at port 9; they are cleared right after the call, before any
    // expectation, so a failing check cannot leave them set for later tests.
    auto result = http_get(loopback_url(peer), loopback(), r.sink());
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(result.outcome, TransferResult::Outcome::ok) << result.error;
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(peer.last_request_line(), "GET /data.json HTTP/1.1");
}

TEST(HttpClient, LoopbackHttpFollowsNoRedirectAndCapsTheHead) {
    LoopbackHttpPeer peer;
    peer.set_raw("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    // The 302 is reported as a status outcome with its code, and the peer's count of 1 shows the
    // Location was not followed.
    auto moved = http_get(loopback_url(peer), loopback(), BodySink{});
    EXPECT_EQ(moved.outcome, TransferResult::Outcome::status);
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(peer.requests(), 1);

    // A single 70000-byte header field pushes the head past the 65536-byte limit, so the transfer
    // fails even though the declared body is only 2 bytes.
    peer.set_raw("HTTP/1.1 200 OK\r\nX: " + std::string(70'000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}");
    auto endless = http_get(loopback_url(peer), loopback(), BodySink{});
    EXPECT_EQ(endless.outcome, TransferResult::Outcome::failed);
    EXPECT_NE(endless.error.find("head is larger than 65536 bytes"), std::string::npos) << endless.error;

    // HTTPS is not spoken to a loopback peer, nor plain HTTP to a server elsewhere.
    EXPECT_EQ(http_get("https://127.0.0.1:" + std::to_string(peer.port()) + "/", loopback(), BodySink{}).outcome,
              TransferResult::Outcome::failed);
    EXPECT_EQ(http_get(loopback_url(peer), TransferOptions{}, BodySink{}).outcome, TransferResult::Outcome::failed);
    // Only the 302 request and the oversized-head request reached the peer; the two refused
    // transfers before this line never connected.
    EXPECT_EQ(peer.requests(), 2);
}

// The caller's stop flag, set from another thread, ends a transfer that waits on a silent peer
// whatever its time-outs; set before a transfer, nothing is sent; never set, it changes nothing.
TEST(HttpClient, AStopFlagEndsTheTransferWhateverItsTimeOuts) {
    LoopbackHttpPeer peer;
    TransferOptions o = loopback();
    o.deadline = std::chrono::minutes(10);
    o.stall_timeout = std::chrono::minutes(10);
    std::atomic<bool> stop{false};
    o.stop = &stop;

    // The flag is still false here, so this exchange shows that an unset flag does not interfere
    // with a normal read.
    peer.set({.body = "{\"a\":1}"});
    Received r;
    const auto read = http_get(loopback_url(peer), o, r.sink());
    EXPECT_EQ(read.outcome, TransferResult::Outcome::ok) << read.error;
    EXPECT_EQ(r.body, "{\"a\":1}");

    // The peer holds the request for half a minute, far below the time-outs; the stop comes once
    // it has the request.
    peer.set({.body = "{}", .delay = std::chrono::seconds(30)});
    // The stopper waits until the peer has the second request, so the stop lands while the
    // transfer waits on the 30 s delay.
    std::thread stopper([&] {
        (void)wait_until([&] { return peer.requests() == 2; });
        stop = true;
    });
    const auto held = http_get(loopback_url(peer), o, BodySink{});
    stopper.join();
    EXPECT_EQ(peer.requests(), 2);
    EXPECT_EQ(held.outcome, TransferResult::Outcome::stopped) << held.error;
    // Only the first request got an answer; the held one was abandoned before the delay ran out.
    EXPECT_EQ(peer.answered(), 1);

    // The flag stays true, so this transfer ends as stopped before sending anything, and the
    // peer's count stays at 2.
    const auto after = http_get(loopback_url(peer), o, BodySink{});
    EXPECT_EQ(after.outcome, TransferResult::Outcome::stopped) << after.error;
    EXPECT_EQ(peer.requests(), 2) << "a transfer stopped before it began reached the peer";
}

}  // namespace
}  // namespace halvex::test
