// The sensor-tree reader against a real loopback HTTP peer: the fetch, its failures and
// limits, and the cache that keeps the sidecar from being asked more than once per 4 s.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/test_tree.hpp"
#include "loopback_http_peer.hpp"
#include "telemetry/sensor_tree_reader.hpp"

namespace halvex::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpPeer;

std::string fixture_tree() {
    std::ifstream in(std::string(HALVEX_FIXTURES_DIR) + "/sensor_tree/realistic_tree.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tests that are not about the time limit get a generous one, so a loaded machine (or the
// sanitizer build) cannot turn a good answer into a timeout; the limit tests ask for the real one.
constexpr std::chrono::milliseconds kGenerousLimit{5000};
constexpr std::chrono::milliseconds kRealLimit{250};

SidecarHttpEndpoint endpoint_for(const LoopbackHttpPeer& peer, std::chrono::milliseconds limit = kGenerousLimit) {
    SidecarHttpEndpoint e;
    e.port = peer.port();
    e.timeout = limit;
    return e;
}

// Reader state with a clock that only moves when the test says so.
struct ReaderUnderTest {
    SensorTreeStatics statics;
    std::shared_ptr<std::atomic<std::int64_t>> now_ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);

    explicit ReaderUnderTest(std::uint16_t port) {
        statics.endpoint.port = port;
        statics.endpoint.timeout = kGenerousLimit;
        statics.now = [clock = now_ms] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load()));
        };
    }
    ~ReaderUnderTest() { wait_idle(); }

    void advance(std::chrono::milliseconds d) { *now_ms += d.count(); }

    // Waits until no fetch thread runs; a fetch is bounded by its 250 ms limit.
    void wait_idle() {
        for (int i = 0; i < 20'000 && statics.SIDECAR_HTTP_FETCH_BUSY.load(); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(statics.SIDECAR_HTTP_FETCH_BUSY.load());
    }

    std::optional<std::chrono::steady_clock::time_point> stored_at() {
        auto cache = statics.SIDECAR_HTTP_CACHE.lock();
        if (!cache->has_value()) return std::nullopt;
        return (*cache)->stored_at;
    }
};

TEST(FetchSidecarHttpSnapshot, ReadsTheTreeFromThePeer) {
    LoopbackHttpPeer peer;
    for (bool with_length : {true, false}) {
        peer.set({.body = fixture_tree(), .send_content_length = with_length});
        auto snap = fetch_sidecar_http_snapshot(endpoint_for(peer));
        EXPECT_TRUE(snap.connected);
        EXPECT_EQ(snap.cpu_temp, 61.3f);
        ASSERT_TRUE(snap.gpu);
        EXPECT_EQ(snap.gpu->name, "NVIDIA GeForce RTX 4080");
    }
    EXPECT_EQ(peer.last_request_line(), "GET /data.json HTTP/1.1");
    // The program names itself with the build's one version.
    EXPECT_NE(peer.last_request_head().find("\r\nUser-Agent: Halvex/" HALVEX_VERSION "\r\n"), std::string::npos)
        << peer.last_request_head();
}

TEST(FetchSidecarHttpSnapshot, EveryFailureGivesTheEmptySnapshotAndItsReason) {
    LoopbackHttpPeer peer;
    const std::pair<LoopbackHttpPeer::Behaviour, std::string> failures[] = {
        {{.status = 500, .body = fixture_tree()}, "the answer was 500 Internal Server Error"},
        {{.status = 404, .body = "{}"}, "the answer was 404 Not Found"},
        {{.body = "not json"}, "the answer is not JSON"},
        {{.body = "{\"Children\": ["}, "the answer is not JSON"},
        {{.body = ""}, "the answer is not JSON"},
        {{.body = std::string(300, '[') + std::string(300, ']')}, "JSON nests deeper than 256 levels"},
        {{.body = std::string("{}\0x", 4)}, "JSON text holds a NUL byte"},
    };
    for (const auto& [b, reason] : failures) {
        peer.set(b);
        std::string failure;
        auto snap = fetch_sidecar_http_snapshot(endpoint_for(peer), &failure);
        EXPECT_FALSE(snap.connected) << b.status << " " << b.body.substr(0, 20);
        EXPECT_FALSE(snap.cpu_temp || snap.gpu);
        EXPECT_EQ(failure, reason);
    }
    EXPECT_EQ(peer.requests(), 7);

    // A 200 answer with any JSON counts as connected, even without readings.
    peer.set({.body = "[]"});
    std::string failure = "left from before";
    EXPECT_TRUE(fetch_sidecar_http_snapshot(endpoint_for(peer), &failure).connected);
    EXPECT_EQ(failure, "");
}

TEST(FetchSidecarHttpSnapshot, ResponseFraming) {
    LoopbackHttpPeer peer;
    const std::string tree = R"({"Children":[{"Text":"CPU Package","Type":"Temperature","Value":"55 °C"}]})";
    auto chunked = [](const std::string& body, std::size_t piece) {
        std::string out;
        for (std::size_t i = 0; i < body.size(); i += piece) {
            std::string part = body.substr(i, piece);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", part.size());
            out += std::string(size) + "\r\n" + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        std::string raw;
        bool connected;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(tree, 7), true},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\nConnection: close\r\n\r\n" + chunked(tree, 1000), true},
        {"HTTP/1.0 200 OK\r\n\r\n" + tree, true},                                    // ends at close
        {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + tree, false},         // shorter than announced
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n" + tree, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + tree, false},
        {"SSH-2.0-OpenSSH\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(100'000, 'a') + "\r\n\r\n" + tree, false},  // endless head
    };
    for (const auto& c : cases) {
        peer.set_raw(c.raw);
        auto snap = fetch_sidecar_http_snapshot(endpoint_for(peer));
        EXPECT_EQ(snap.connected, c.connected) << c.raw.substr(0, 60);
        if (c.connected) {
            EXPECT_EQ(snap.cpu_temp, 55.0f);
        }
    }
}

TEST(FetchSidecarHttpSnapshot, NobodyListening) {
    std::uint16_t port;
    {
        LoopbackHttpPeer gone;
        port = gone.port();
    }
    SidecarHttpEndpoint e;
    e.port = port;
    EXPECT_FALSE(fetch_sidecar_http_snapshot(e).connected);
}

TEST(FetchSidecarHttpSnapshot, SlowPeerIsCutOffAtTheLimit) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree(), .delay = 3000ms});
    auto snap = fetch_sidecar_http_snapshot(endpoint_for(peer, kRealLimit));
    // The fetch gave up before the peer answered: it waited no longer than its limit.
    EXPECT_FALSE(snap.connected);
    // The request was sent: the peer reads it, however slowly it runs.
    EXPECT_TRUE(halvex::test::wait_until([&] { return peer.requests() == 1; }));
    EXPECT_EQ(peer.answered(), 0);
}

TEST(FetchSidecarHttpSnapshot, OneLimitForTheWholeExchange) {
    // Every piece arrives well within 250 ms of the one before, the whole answer does not.
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree().substr(0, 400), .drip = 30ms});
    EXPECT_FALSE(fetch_sidecar_http_snapshot(endpoint_for(peer, kRealLimit)).connected);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_EQ(peer.answered(), 0);
}

TEST(FetchSidecarHttpSnapshot, OversizedBodiesAreRefused) {
    LoopbackHttpPeer peer;
    constexpr std::uint64_t fifty_mb = 50ull << 20;
    for (bool advertise : {true, false}) {
        LoopbackHttpPeer::Behaviour b;
        b.stream_bytes = fifty_mb;
        b.advertise_stream_length = advertise;
        peer.set(b);
        EXPECT_FALSE(fetch_sidecar_http_snapshot(endpoint_for(peer)).connected) << advertise;
    }
    EXPECT_EQ(peer.requests(), 2);
}

TEST(FetchSidecarHttpSnapshot, DeepBodiesAreRefusedWithoutACrash) {
    LoopbackHttpPeer peer;
    const std::size_t depth = 200'000;
    std::string deep_arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string deep_nodes;
    for (std::size_t i = 0; i < depth; ++i) deep_nodes += "{\"Text\":\"n\",\"Children\":[";
    for (std::size_t i = 0; i < depth; ++i) deep_nodes += "]}";
    for (const std::string* body : {&deep_arrays, &deep_nodes}) {
        peer.set({.body = *body});
        EXPECT_FALSE(fetch_sidecar_http_snapshot(endpoint_for(peer)).connected);
    }
    // Within the depth limit a nested tree is read.
    std::string shallow;
    for (int i = 0; i < 100; ++i) shallow += "{\"Text\":\"n\",\"Children\":[";
    shallow += R"({"Text":"CPU Package","Type":"Temperature","Value":"50 °C"})";
    for (int i = 0; i < 100; ++i) shallow += "]}";
    peer.set({.body = shallow + '\0' + "{{{{ not json"});  // a NUL byte: refused, not read up to it
    EXPECT_FALSE(fetch_sidecar_http_snapshot(endpoint_for(peer)).connected);
    peer.set({.body = shallow});
    auto snap = fetch_sidecar_http_snapshot(endpoint_for(peer));
    EXPECT_TRUE(snap.connected);
    EXPECT_EQ(snap.cpu_temp, 50.0f);
}

TEST(FetchSidecarHttpSnapshot, TheWalkItselfNeedsNoStackForDepth) {
    // With the depth check lifted, a 100,000-deep tree is still walked without exhausting the stack.
    LoopbackHttpPeer peer;
    std::string deep_nodes;
    const std::size_t depth = 100'000;
    for (std::size_t i = 0; i < depth; ++i) deep_nodes += "{\"Text\":\"cpu\",\"HardwareId\":\"/cpu/0\",\"Children\":[";
    deep_nodes += R"({"Text":"CPU Core #3","Type":"Temperature","Value":"44"})";
    for (std::size_t i = 0; i < depth; ++i) deep_nodes += "]}";
    peer.set({.body = deep_nodes});
    auto e = endpoint_for(peer);
    e.max_depth = depth * 2 + 10;
    // What counts here is the stack, not the time: a parse slowed down (a sanitizer, a loaded
    // machine) must not end the fetch first.
    e.timeout = 120000ms;
    auto snap = fetch_sidecar_http_snapshot(e);
    EXPECT_TRUE(snap.connected);
    EXPECT_EQ(snap.core_temps, (std::map<std::uint64_t, float>{{2, 44.0f}}));
}

TEST(SidecarHttpSnapshot, FirstCallAnswersEmptyAndStartsOneFetch) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree(), .delay = 100ms});
    ReaderUnderTest reader(peer.port());
    auto first = reader.statics.SIDECAR_HTTP_FETCH_BUSY.load();
    EXPECT_FALSE(first);
    auto snap = sidecar_http_snapshot(reader.statics);
    EXPECT_FALSE(snap.connected);
    EXPECT_FALSE(snap.cpu_temp);
    // More calls before and after the fetch ends start no other fetch (the clock does not move).
    for (int i = 0; i < 20; ++i) sidecar_http_snapshot(reader.statics);
    reader.wait_idle();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(sidecar_http_snapshot(reader.statics).connected);
    reader.wait_idle();
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_EQ(sidecar_http_snapshot(reader.statics).cpu_temp, 61.3f);
}

TEST(SidecarHttpSnapshot, AsksThePeerAtMostOncePerFourSeconds) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree()});
    ReaderUnderTest reader(peer.port());
    sidecar_http_snapshot(reader.statics);
    reader.wait_idle();
    ASSERT_EQ(peer.requests(), 1);

    // A poll every 100 ms for exactly 4 s: the cache is never stale (exactly 4 s is not).
    for (int i = 0; i < 40; ++i) {
        reader.advance(100ms);
        EXPECT_TRUE(sidecar_http_snapshot(reader.statics).connected);
        reader.wait_idle();
    }
    EXPECT_EQ(peer.requests(), 1);

    // Just past 4 s: one refresh, and the stale snapshot is answered meanwhile.
    peer.set({.body = R"({"Children":[{"Text":"CPU Package","Type":"Temperature","Value":"70"}]})"});
    reader.advance(1ms);
    EXPECT_EQ(sidecar_http_snapshot(reader.statics).cpu_temp, 61.3f);
    reader.wait_idle();
    EXPECT_EQ(peer.requests(), 2);
    EXPECT_EQ(sidecar_http_snapshot(reader.statics).cpu_temp, 70.0f);
    reader.wait_idle();
    EXPECT_EQ(peer.requests(), 2);
}

TEST(SidecarHttpSnapshot, EveryRefreshOnTheOneFetchThread) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree()});
    ReaderUnderTest reader(peer.port());
    for (int i = 1; i <= 5; ++i) {
        reader.advance(4001ms);
        sidecar_http_snapshot(reader.statics);
        reader.wait_idle();
        EXPECT_EQ(peer.requests(), i);
    }
    EXPECT_TRUE(sidecar_http_snapshot(reader.statics).connected);
    EXPECT_EQ(reader.statics.fetch_thread.threads_started(), 1u);
}

TEST(SidecarHttpSnapshot, ReaderGoneDuringAFetchWaitsForItsEnd) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree(), .delay = 3000ms});
    auto statics = std::make_unique<SensorTreeStatics>();
    statics->endpoint.port = peer.port();
    statics->endpoint.timeout = kRealLimit;
    sidecar_http_snapshot(*statics);
    for (int i = 0; i < 20'000 && peer.requests() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(peer.requests(), 1);
    // Destroyed while the fetch waits for the slow peer: the fetch ends at its limit and its
    // thread is joined before the statics go (the sanitizer build sees any later touch).
    statics.reset();
    EXPECT_EQ(peer.answered(), 0);
}

// The reader's stop ends a fetch that waits on a silent sidecar, however far off its own limit,
// and joins the fetch thread: nothing of the stopped fetch is kept or said, and no fetch starts
// afterwards however stale the cache.
TEST(SidecarHttpSnapshot, TheStopEndsAFetchUnderWayAndStartsNoOther) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree(), .delay = 20s});
    ReaderUnderTest reader(peer.port());
    reader.statics.endpoint.timeout = 10min;
    std::mutex mutex;
    std::vector<std::string> lines;
    reader.statics.log = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    sidecar_http_snapshot(reader.statics);
    ASSERT_TRUE(halvex::test::wait_until([&] { return peer.requests() == 1; }));
    stop_sidecar_http_fetches(reader.statics);
    // Ended before the sidecar answered: it would have, 20 s on, long before the fetch's limits.
    EXPECT_EQ(peer.answered(), 0);
    EXPECT_FALSE(reader.statics.SIDECAR_HTTP_FETCH_BUSY.load());
    EXPECT_FALSE(reader.stored_at());
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    reader.advance(10s);
    EXPECT_FALSE(sidecar_http_snapshot(reader.statics).connected);
    EXPECT_FALSE(reader.statics.SIDECAR_HTTP_FETCH_BUSY.load());
    EXPECT_EQ(peer.requests(), 1);
}

TEST(SidecarHttpSnapshot, SlowPeerNeverHoldsTheCaller) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree(), .delay = 3000ms});
    ReaderUnderTest reader(peer.port());
    reader.statics.endpoint.timeout = kRealLimit;
    auto snap = sidecar_http_snapshot(reader.statics);
    // The caller came back before the peer could answer, with the empty snapshot.
    EXPECT_EQ(peer.answered(), 0);
    EXPECT_FALSE(snap.connected);
    reader.wait_idle();
    // The fetch thread gave up at its limit, long before the peer's answer.
    EXPECT_EQ(peer.answered(), 0);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_FALSE(sidecar_http_snapshot(reader.statics).connected);
    reader.wait_idle();
    EXPECT_EQ(peer.requests(), 1);
}

// Fetches that fail are said once when they begin to fail and once when the tree is read
// again, not on every fetch.
TEST(SidecarHttpSnapshot, AChangeOfTheFetchesStateIsLoggedNotEveryFailure) {
    LoopbackHttpPeer peer;
    ReaderUnderTest reader(peer.port());
    std::mutex mutex;
    std::vector<std::string> lines;
    reader.statics.log = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    const std::string where = "http://127.0.0.1:" + std::to_string(peer.port()) + "/data.json";
    const std::pair<int, std::vector<std::string>> fetches[] = {
        {200, {}},
        {503, {"[Telemetry] The sensor tree cannot be read from " + where + ": the answer was 503 Service Unavailable"}},
        {503, {}},
        {500, {}},
        {200, {"[Telemetry] The sensor tree is read again from " + where}},
        {200, {}},
    };
    std::size_t seen = 0;
    for (const auto& [status, new_lines] : fetches) {
        peer.set({.status = status, .body = fixture_tree()});
        reader.advance(4001ms);
        sidecar_http_snapshot(reader.statics);
        reader.wait_idle();
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end()), new_lines)
            << status;
        seen = lines.size();
    }
    EXPECT_EQ(peer.requests(), 6);
}

TEST(SidecarHttpSnapshot, FailedFetchIsCachedForFourSeconds) {
    std::uint16_t port;
    {
        LoopbackHttpPeer gone;
        port = gone.port();
    }
    ReaderUnderTest reader(port);
    sidecar_http_snapshot(reader.statics);
    reader.wait_idle();
    auto first = reader.stored_at();
    ASSERT_TRUE(first);
    reader.advance(4000ms);
    EXPECT_FALSE(sidecar_http_snapshot(reader.statics).connected);
    reader.wait_idle();
    EXPECT_EQ(reader.stored_at(), first);
    reader.advance(1ms);
    sidecar_http_snapshot(reader.statics);
    reader.wait_idle();
    EXPECT_GT(*reader.stored_at(), *first);
}

TEST(SidecarHttpSnapshot, PoisonedCacheStartsNothing) {
    LoopbackHttpPeer peer;
    peer.set({.body = fixture_tree()});
    ReaderUnderTest reader(peer.port());
    reader.statics.SIDECAR_HTTP_CACHE.poison_for_test();
    EXPECT_FALSE(sidecar_http_snapshot(reader.statics).connected);
    reader.wait_idle();
    EXPECT_EQ(peer.requests(), 0);
}

TEST(SidecarHttpPort, FromTheEnvironment) {
    // The test world's own port is put back afterwards, for the tests that follow.
    const char* world = std::getenv("HALVEX_SIDECAR_PORT");
    const std::optional<std::string> kept = world ? std::optional<std::string>(world) : std::nullopt;
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"9123", 9123}, {"65535", 65535}, {"0", 8085}, {"65536", 8085}, {"80x", 8085}, {"", 8085}, {"-1", 8085}};
    for (auto [text, port] : cases) {
        ::setenv("HALVEX_SIDECAR_PORT", text, 1);
        EXPECT_EQ(sidecar_http_port_from_env(), port) << text;
    }
    ::unsetenv("HALVEX_SIDECAR_PORT");
    EXPECT_EQ(sidecar_http_port_from_env(), 8085);
    if (kept) ::setenv("HALVEX_SIDECAR_PORT", kept->c_str(), 1);
}

}  // namespace
}  // namespace halvex::telemetry
