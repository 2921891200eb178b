// The browser host's limits against raw sockets: event streams per token (a new one ends the
// oldest), request heads that are too large, too slow or malformed, idle connections, and
// the page files in each encoding a client may accept.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "shell/browser_host.hpp"
#include "../loopback_http/raw_http.hpp"
#include "bridge_requests.hpp"
#include "shell_test_support.hpp"

using namespace halvex;
using namespace halvex::shell;
using namespace halvex::loopback_http::testing;
using namespace halvex::shell::testing;

namespace {

// Each test gets its own host with the page assets and no handlers. Tests that need shorter
// timeouts pass their own ServerLimits; the rest get the defaults.
std::unique_ptr<BrowserApp> make_host(loopback_http::ServerLimits limits = {}) {
    return std::make_unique<BrowserApp>(app_config::build_app_context(app_config::PAGE_ASSETS), ShellHandlers{},
                                        BrowserHostOptions{0, {}, limits});
}

std::string host_field(const BrowserApp& app) { return "Host: 127.0.0.1:" + std::to_string(app.port()) + "\r\n"; }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Returns only after the ": connected" line has arrived, and the stream stays open for as long as
// the returned Socket lives. It uses EXPECT rather than ASSERT because gtest's ASSERT macros need
// a function returning void.
Socket open_stream(BrowserApp& app) {
    Socket s(connect_loopback(app.port()));
    EXPECT_TRUE(send_text(s.fd, events_text(app.port(), app.token())));
    std::string seen;
    EXPECT_TRUE(read_until(s.fd, seen, [](const std::string& d) { return contains(d, ": connected"); })) << seen;
    return s;
}

std::string brotli_decoded(const std::string& bytes) {
    // Decodes in one call into an 8 MiB buffer (8 << 20 bytes). The size goes in as the buffer's
    // length and comes back as the decoded length. Any failure, including output larger than the
    // buffer, returns a marker that cannot equal a page file, so the comparison fails.
    std::string out(8 << 20, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "(not brotli)";
    out.resize(size);
    return out;
}

std::string gzip_decoded(const std::string& bytes) {
    z_stream z{};
    // Window bits of 15 + 16 ask zlib for a 32 KiB window and a gzip wrapper only, so a raw
    // deflate or zlib-wrapped body fails here.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "(no zlib)";
    std::string out(8 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // This is one call with Z_FINISH, so only a complete stream that fits the buffer ends in
    // Z_STREAM_END. Anything else yields the marker, and inflateEnd frees the state either way.
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "(not gzip)";
}

}  // namespace

TEST(BrowserHostLimits, ANewEventStreamBeyondTheLimitEndsTheOldest) {
    auto app = make_host();  // the default: a few streams
    const std::size_t limit = loopback_http::ServerLimits{}.max_event_streams;
    ASSERT_GE(limit, 1u);
    std::vector<Socket> streams;
    // With limit + 2 streams, each of the last two ends the oldest one open at that point: streams
    // 0 and 1.
    for (std::size_t i = 0; i < limit + 2; ++i) streams.push_back(open_stream(*app));
    // The two oldest were ended; the others stay open and get the next event.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(closed_by_peer(streams[i].fd)) << "stream " << i;
    // Streams 2 to limit + 1, exactly limit of them, are still open, and each must see this event.
    app->emit("telemetry-update", R"({"n":1})");
    for (std::size_t i = 2; i < streams.size(); ++i) {
        std::string seen;
        EXPECT_TRUE(read_until(streams[i].fd, seen, [](const std::string& d) { return contains(d, R"({"n":1})"); }))
            << "stream " << i << ": " << seen;
    }
    // A stream that its page closes frees its place: no open stream is ended for the next.
    streams[2].reset();
    // After stream 2 is closed, limit − 1 streams remain, and the new one brings the count back to
    // limit. Nothing is ended, so streams 3 onward all get the next event.
    std::vector<Socket> more;
    more.push_back(open_stream(*app));
    app->emit("telemetry-update", R"({"n":2})");
    for (std::size_t i = 3; i < streams.size(); ++i) {
        std::string seen;
        EXPECT_TRUE(read_until(streams[i].fd, seen, [](const std::string& d) { return contains(d, R"({"n":2})"); }))
            << "stream " << i << ": " << seen;
    }
}

TEST(BrowserHostLimits, HeadsTooLargeOrMalformedAreRefusedAndTheConnectionEnds) {
    auto app = make_host();
    const std::string host = host_field(*app);
    std::string many_fields;
    // 150 short fields keep the head small in bytes but over the count the host takes, so that
    // case tests the field count rather than the size.
    for (int i = 0; i < 150; ++i) many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
    // Each request must be refused with its status, with Connection: close, and with a closed
    // socket. A head that is too large or has too many fields is 431, even one that never ends. A
    // line without a version, a relative target, a folded field, a space in a name, two
    // Content-Length fields, or Content-Length with chunked is 400. HTTP/2.0 is 505, and a
    // transfer coding other than chunked is 501.
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a'), 431},  // never ends
        {"GET / HTTP/1.1\r\n" + host + many_fields + "\r\n", 431},
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n" + host + "\r\n", 505},
        {"GET index.html HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "X-Folded: a\r\n b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "Bad Name: x\r\n\r\n", 400},
        {"POST /__shell/invoke HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"POST /__shell/invoke HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST /__shell/invoke HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        Socket s(connect_loopback(app->port()));
        ASSERT_TRUE(send_text(s.fd, c.request));
        RawAnswer answer = read_answer(s.fd);
        EXPECT_EQ(answer.status, c.status) << c.request.substr(0, 80);
        EXPECT_TRUE(contains(answer.head, "Connection: close")) << answer.head;
        EXPECT_TRUE(closed_by_peer(s.fd)) << c.request.substr(0, 80);
    }
    // Blank lines before a request are allowed; lone line feeds end lines too.
    Socket s(connect_loopback(app->port()));
    // Two blank lines before the request line, and bare line feeds after it, still give a 200.
    ASSERT_TRUE(send_text(s.fd, "\r\n\r\nGET /style.css HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(app->port()) + "\n\n"));
    EXPECT_EQ(read_answer(s.fd).status, 200);
}

TEST(BrowserHostLimits, SlowHeadsAndIdleConnectionsAreCutOff) {
    loopback_http::ServerLimits limits;
    limits.head_time = std::chrono::milliseconds(400);
    limits.idle_time = std::chrono::milliseconds(400);
    auto app = make_host(limits);

    // A head that drips one line at a time never completes: the host answers 408 and ends it
    // while the peer still sends.
    Socket slow(connect_loopback(app->port()));
    ASSERT_TRUE(send_text(slow.fd, "GET / HTTP/1.1\r\n"));
    std::string seen;
    bool cut = false;
    // A header line goes out about every 50 ms, the wait given to closed_by_peer, so a timer reset
    // by each read would never fire. The cut shows that the 400 ms head_time bounds the whole
    // head. The loop stops when a send fails or the close is seen, and seen keeps what the host
    // wrote.
    for (int i = 0; i < 3000 && !cut; ++i) {
        if (!send_text(slow.fd, "X-Drip: " + std::to_string(i) + "\r\n")) cut = true;
        else cut = closed_by_peer(slow.fd, std::chrono::milliseconds(50), &seen);
    }
    EXPECT_TRUE(cut);
    // rfind at position 0 checks that the captured text begins with the 408 status line.
    EXPECT_TRUE(seen.rfind("HTTP/1.1 408 ", 0) == 0) << seen;

    // A connection that sends nothing, and one kept alive after its answer, are closed.
    Socket idle(connect_loopback(app->port()));
    // A connection that never sends is closed by the idle timer, and so is one kept alive after a
    // complete exchange.
    EXPECT_TRUE(closed_by_peer(idle.fd));
    Socket kept(connect_loopback(app->port()));
    ASSERT_TRUE(send_text(kept.fd, "GET /style.css HTTP/1.1\r\n" + host_field(*app) + "\r\n"));
    EXPECT_EQ(read_answer(kept.fd).status, 200);
    EXPECT_TRUE(closed_by_peer(kept.fd));
}

// Brotli wins when offered, and gzip is used when br has q=0. Identity, or no Accept-Encoding at
// all, gives the plain bytes with no Content-Encoding field.
TEST(BrowserHostLimits, PageFilesComeInTheEncodingTheClientAccepts) {
    auto app = make_host();
    struct Case {
        std::string accept;
        std::string encoding;
    } cases[] = {
        {"gzip, deflate, br", "br"},
        {"gzip, deflate", "gzip"},
        {"br;q=0, gzip", "gzip"},
        {"identity", ""},
        {"", ""},
    };
    for (const char* path : {"/", "/app.js", "/chart.umd.min.js", "/style.css"}) {
        // "/" serves the index.html asset, whose expected body is the asset with the bridge
        // injected. The other files must match the stored asset byte for byte after decoding.
        const std::string asset = std::string(path) == "/" ? "/index.html" : path;
        auto plain = app->assets().get(asset);
        ASSERT_TRUE(plain);
        const std::string expected = asset == "/index.html" ? BrowserApp::inject_bridge(*plain) : *plain;
        for (const auto& c : cases) {
            Socket s(connect_loopback(app->port()));
            std::string request = "GET " + std::string(path) + " HTTP/1.1\r\n" + host_field(*app);
            if (!c.accept.empty()) request += "Accept-Encoding: " + c.accept + "\r\n";
            ASSERT_TRUE(send_text(s.fd, request + "\r\n"));
            RawAnswer answer = read_answer(s.fd);
            ASSERT_EQ(answer.status, 200) << path;
            EXPECT_TRUE(contains(answer.head, "Content-Type: " + std::string(app_config::mime_type_for(asset))));
            std::string body = answer.body;
            if (c.encoding == "br") body = brotli_decoded(body);
            if (c.encoding == "gzip") body = gzip_decoded(body);
            // The Content-Encoding field appears exactly when an encoding is expected, and the
            // trailing line end below checks that its value is the name alone.
            EXPECT_EQ(contains(answer.head, "Content-Encoding: "), !c.encoding.empty()) << answer.head;
            if (!c.encoding.empty()) {
                EXPECT_TRUE(contains(answer.head, "Content-Encoding: " + c.encoding + "\r\n"));
            }
            // Using EXPECT_TRUE on the comparison prints the path and Accept-Encoding on failure
            // instead of both bodies.
            EXPECT_TRUE(body == expected) << path << " with " << c.accept;
        }
    }
    // HEAD: the same head, no body (the next answer follows it at once).
    std::string head;
    Socket h(connect_loopback(app->port()));
    // Reading runs until the 404 of the pipelined GET, so the HEAD answer is complete by then.
    // With no Accept-Encoding sent, its Content-Length is the plain file's size.
    ASSERT_TRUE(send_text(h.fd, "HEAD /app.js HTTP/1.1\r\n" + host_field(*app) + "\r\nGET /nothing HTTP/1.1\r\n" +
                                    host_field(*app) + "\r\n"));
    ASSERT_TRUE(read_until(h.fd, head, [](const std::string& d) { return contains(d, "404 Not Found"); }));
    EXPECT_TRUE(head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << head;
    EXPECT_TRUE(contains(head, "Content-Length: " + std::to_string(app->assets().get("/app.js")->size())));
}

// Calls that wait (the lighting hardware holds their replies) never take up every connection:
// past a bound they are answered 503 at once, and a command the handlers always admit (the
// exit) still gets in and is answered.
TEST(BrowserHostLimits, CallsThatWaitLeaveRoomForTheExit) {
    std::mutex mutex;
    std::vector<ReplyFn> held;
    std::atomic<int> exits{0};
    ShellHandlers handlers;
    // exit_now is answered at once; every other reply is held, unanswered, under the mutex until
    // the test releases it.
    handlers.dispatcher = [&](const std::string& cmd, const nlohmann::json&, const InvokeContext&, ReplyFn reply) {
        if (cmd == "exit_now") {
            ++exits;
            reply({true, "null"});
            return;
        }
        std::lock_guard lock(mutex);
        held.push_back(std::move(reply));
    };
    handlers.always_admitted = [](const std::string& cmd) { return cmd == "exit_now"; };
    loopback_http::ServerLimits limits;
    limits.max_connections = 40;
    BrowserHostOptions options{0, {}, limits};
    options.max_waiting_calls = 10;
    BrowserApp app(app_config::build_app_context(app_config::PAGE_ASSETS), handlers, options);
    const auto held_count = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };

    std::vector<Socket> calls;
    // This sends 60 calls against 40 connections and 10 waiting calls. Pumping after the tenth
    // lets those ten be dispatched and held before the rest arrive, so the later calls meet a full
    // bound.
    for (int i = 0; i < 60; ++i) {
        calls.emplace_back(connect_loopback(app.port()));
        ASSERT_TRUE(send_text(calls.back().fd, post_text(app.port(), app.token(), R"({"cmd":"wait","args":{}})")));
        if (i == 9) {
            ASSERT_TRUE(pump_until(app, [&] { return held_count() == 10; }));
        }
    }
    // The exit call runs on another thread while this thread pumps the loop until its answer is
    // in.
    auto exit_answer = std::async(std::launch::async, [&] {
        Socket s(connect_loopback(app.port()));
        EXPECT_TRUE(send_text(s.fd, post_text(app.port(), app.token(), R"({"cmd":"exit_now","args":{}})")));
        return read_answer(s.fd);
    });
    ASSERT_TRUE(pump_until(app, [&] { return exit_answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const RawAnswer answered = exit_answer.get();
    EXPECT_EQ(answered.status, 200) << answered.head;
    EXPECT_EQ(exits.load(), 1);
    // Still 10 are held, so none of the other 50 calls was dispatched.
    EXPECT_EQ(held_count(), 10u);

    // The waiting calls get their replies; the rest were refused, or closed for new ones.
    {
        std::lock_guard lock(mutex);
        for (auto& reply : held) reply({true, "\"late\""});
    }
    int replied = 0, refused = 0;
    for (auto& c : calls) {
        // Each connection ends in one of three ways: 200 for the ten held calls, 503 with
        // TOO_MANY_WAITING_CALLS_TEXT for a refused one, or neither when the host closed it for
        // new connections.
        const RawAnswer a = read_answer(c.fd, std::chrono::seconds(5));
        if (a.status == 200) ++replied;
        if (a.status == 503) {
            ++refused;
            EXPECT_NE(a.body.find(TOO_MANY_WAITING_CALLS_TEXT), std::string::npos) << a.body;
        }
    }
    EXPECT_EQ(replied, 10);
    EXPECT_GE(refused, 1);
}
