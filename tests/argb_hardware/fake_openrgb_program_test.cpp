// The fake OpenRGB server program that whole-program tests install as "openrgb": the replies
// it gives on the wire and the packet record it writes, checked byte for byte against what
// our client sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/program_run.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"

namespace halvex::test {
namespace {

using namespace halvex::argb_hardware;
using nlohmann::json;

// Each byte becomes two lowercase hex digits, high nibble first, so a byte of 0x4f gives "4f" and
// an empty input gives an empty string; packets are compared as this text so that a mismatch
// prints readably.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Opens one loopback connection, sends the whole request, then reads until at least reply_size
// bytes have come, the server closes, or a read fails or times out. It returns whatever arrived:
// this can be more than reply_size because reads take up to 256 bytes, and it is empty when
// connect or send fails.
std::string exchange(std::uint16_t port, const std::string& request, std::size_t reply_size) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string reply;
    // The 20-second receive timeout bounds each recv, so a server that never answers fails the
    // comparison instead of hanging the test.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[256];
        // TCP may deliver the reply in pieces, so reading goes on until the expected size is
        // reached.
        while (reply.size() < reply_size) {
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
            reply.append(buf, static_cast<std::size_t>(r));
        }
    }
    ::close(fd);
    return reply;
}

// One controller with one zone of three LEDs (between 1 and 60 allowed) and three LED names, which
// the enumeration below must report as "Desk Strip" with 3 LEDs.
const json STRIP_CONFIG = {
    {"controllers",
     {{{"type", 4},
       {"name", "Desk Strip"},
       {"vendor", "Acme"},
       {"zones", {{{"name", "Strip"}, {"min", 1}, {"max", 60}, {"count", 3}}}},
       {"leds", {"LED 1", "LED 2", "LED 3"}}}}}};

TEST(FakeOpenRgbProgram, AnswersAsTheServerDoesAndRecordsEveryPacketItReceives) {
    TempTree tree;
    const fs::path dir = tree.path("module");
    const fs::path exe = fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", dir, STRIP_CONFIG);
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    ProgramRun run = start_program(tree, exe, {"--server", "--server-port", std::to_string(port), "--profile", "Halvex"},
                                   tree.root(), "fake");
    // The pid record is waited for before any connection is made; the port and argument records
    // are checked with one value per line.
    ASSERT_TRUE(wait_for_file(dir / "record_pid.txt")) << run.stderr_text();
    EXPECT_EQ(read_text(dir / "record_port.txt"), std::to_string(port) + "\n");
    EXPECT_EQ(read_text(dir / "record_args.txt"), "--server\n--server-port\n" + std::to_string(port) + "\n--profile\nHalvex\n");

    // The version reply carries the server's own version whatever the client announces.
    const std::string asks_for_3 = std::string("ORGB\0\0\0\0\x28\0\0\0\x04\0\0\0\x03\0\0\0", 20);
    // Reading stops at 20 bytes, one 16-byte header and a 4-byte payload, because the server keeps
    // the connection open.
    EXPECT_EQ(hex(exchange(port, asks_for_3, 20)), "4f524742000000002800000004000000" "04000000");

    OpenRgbLink link;
    link.port = port;
    // With no retries, a failed request fails the test rather than adding extra packets to the
    // record checked below.
    link.timings.retry_attempts = 0;
    // This test is about the server's bytes, not the client's time-outs: wide ones keep it
    // steady on a loaded machine.
    link.timings.enumeration_connect = link.timings.first_connect = std::chrono::seconds(10);
    link.timings.handshake_io = link.timings.request_io = std::chrono::seconds(10);
    OpenRgbDevices devices = enumerate_openrgb_devices(link);
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].name, "Desk Strip");
    EXPECT_EQ((*devices)[0].led_count, 3u);

    OpenRgbClient client(link);
    const std::vector<RgbTriple> colours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // No value means the update succeeded.
    ASSERT_EQ(client.openrgb_update_leds(0, colours), std::nullopt);

    const fs::path record = dir / "record_packets.jsonl";
    std::vector<fake_openrgb::RecordedPacket> packets;
    // The record is a file the server writes as packets arrive, so it is polled until its last
    // packet is the LED update, id 1050.
    ASSERT_TRUE(wait_until([&] {
        packets = fake_openrgb::read_packet_record(record);
        return !packets.empty() && packets.back().id == 1050;
    })) << read_text(record);
    // The raw version request; the enumeration's count and controller requests, each on a
    // connection of its own after a handshake; then the client's handshake, custom mode and
    // colours on one connection.
    EXPECT_EQ(fake_openrgb::recorded_ids(packets),
              (std::vector<std::uint32_t>{40, 50, 40, 0, 50, 40, 1, 50, 40, 1100, 1050}))
        << read_text(record);
    ASSERT_EQ(packets.size(), 11u);
    // This follows the ids above: packet 1 is on connection 1, packets 2 to 4 (50, 40, 0) on 2,
    // packets 5 to 7 (50, 40, 1) on 3, and packets 8 to 11 (50, 40, 1100, 1050) on 4, so each
    // client connection sends id 50 before its version request.
    const std::vector<int> connections = {1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Sequence numbers run from 1 across all connections in arrival order, and the payload
        // text has two digits per byte.
        EXPECT_EQ(packets[i].seq, static_cast<long>(i + 1)) << i;
        EXPECT_EQ(packets[i].connection, connections[i]) << i;
        EXPECT_EQ(packets[i].size * 2, packets[i].payload_hex.size()) << i;
    }
    EXPECT_EQ(packets[0].hex(), hex(asks_for_3));
    // The first packet of each client connection, id 50, is checked against fixed bytes rather
    // than a builder.
    EXPECT_EQ(packets[1].hex(), "4f52474200000000320000001500000048616c766578204e617469766520456e67696e6500");
    EXPECT_EQ(packets[2].hex(), hex(build_request_protocol_version()));
    EXPECT_EQ(packets[3].hex(), hex(build_request_controller_count()));
    EXPECT_EQ(packets[6].hex(), hex(build_request_controller_data(0)));
    EXPECT_EQ(packets[9].hex(), hex(build_set_custom_mode(0)));
    EXPECT_EQ(packets[10].hex(), hex(build_update_leds(0, colours)));
    // header_hex holds only the first 16 bytes, the SDK header.
    EXPECT_EQ(packets[10].header_hex, hex(build_update_leds(0, colours).substr(0, 16)));
    EXPECT_EQ(packets[10].device, 0u);
    // The recorded size is the payload length: 18 bytes, 36 hex digits.
    EXPECT_EQ(packets[10].size, 18u);

    ::kill(run.pid, SIGTERM);
    const int status = run.wait();
    // SIGTERM must end the server with exit status 0, not by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A relative packets_file from the config is resolved in the module directory, while
// FAKE_OPENRGB_PACKETS, given here as an absolute path, wins over the config; in both cases the
// default record file is never created.
TEST(FakeOpenRgbProgram, TheRecordGoesWhereTheEnvironmentOrTheConfigSays) {
    struct Case {
        const char* name;
        json config;
        bool by_env;
        std::string expected;  // relative to the tree
    };
    const std::vector<Case> cases = {
        {"config", {{"packets_file", "sub/packets.jsonl"}}, false, "module/sub/packets.jsonl"},
        {"environment over config", {{"packets_file", "sub/packets.jsonl"}}, true, "elsewhere.jsonl"},
    };
    for (const auto& c : cases) {
        TempTree tree;
        const fs::path dir = tree.path("module");
        // The subdirectory is made beforehand so the config's relative path names a directory that
        // exists.
        fs::create_directories(dir / "sub");
        const fs::path exe = fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", dir, c.config);
        const auto port = static_cast<std::uint16_t>(free_loopback_port());
        std::vector<std::string> env;
        if (c.by_env) env.push_back("FAKE_OPENRGB_PACKETS=" + tree.path("elsewhere.jsonl").string());
        // Only --server-port is passed, without --server.
        ProgramRun run = start_program(tree, exe, {"--server-port", std::to_string(port)}, tree.root(), "fake", env);
        ASSERT_TRUE(wait_for_file(dir / "record_pid.txt")) << c.name;
        (void)exchange(port, std::string("ORGB\0\0\0\0\0\0\0\0\0\0\0\0", 16), 20);
        std::vector<fake_openrgb::RecordedPacket> packets;
        // The record is polled at the path the case expects until it holds a packet.
        ASSERT_TRUE(wait_until([&] { return !(packets = fake_openrgb::read_packet_record(tree.path(c.expected))).empty(); }))
            << c.name;
        EXPECT_EQ(fake_openrgb::recorded_ids(packets), std::vector<std::uint32_t>{0}) << c.name;
        EXPECT_FALSE(fs::exists(dir / "record_packets.jsonl")) << c.name;
        ::kill(run.pid, SIGTERM);
        run.wait();
    }
}

// The command line as OpenRGB 0.9 reads it: --server-host works only among the options it reads
// before detection, and a port it cannot bind ends it at once.
TEST(FakeOpenRgbProgram, EndsAsOpenRgb09DoesOnAServerHostItCannotTakeOrAPortItCannotBind) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after --server --server-port <port>
        bool hold_port;
        std::optional<int> exit_code;  // nothing: still serving
        const char* says;
    };
    // An option list of "--server-host" alone is served, "--server-host" after "--profile" exits
    // 255 with the error on stdout, "--profile" alone is served, and a port held elsewhere exits 3
    // with nothing on stdout.
    const std::vector<Case> cases = {
        {"loopback alone", {"--server-host", "127.0.0.1"}, false, std::nullopt, ""},
        {"server host beside a profile", {"--profile", "Halvex", "--server-host", "127.0.0.1"}, false, 255,
         "Error: Invalid option: --server-host\n"},
        {"a profile without a server host", {"--profile", "Halvex"}, false, std::nullopt, ""},
        {"port held", {"--server-host", "127.0.0.1"}, true, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const fs::path dir = tree.path("module");
        const fs::path exe = fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", dir, STRIP_CONFIG);
        const auto port = static_cast<std::uint16_t>(free_loopback_port());
        // Bound without listening: a connect is refused and nobody else can bind the port.
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.hold_port) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port);
            ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        std::vector<std::string> args = {"--server", "--server-port", std::to_string(port)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = start_program(tree, exe, args, tree.root(), "fake");
        // The argument record appears before the options are judged, so it marks a start even in
        // the cases that exit.
        ASSERT_TRUE(wait_for_file(dir / "record_args.txt"));
        if (c.exit_code) {
            const int status = run.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == *c.exit_code) << status;
            // Stdout must match exactly, so the cases that exit with 3 must print nothing.
            EXPECT_EQ(run.stdout_text(), c.says);
        } else {
            ASSERT_TRUE(wait_for_file(dir / "record_pid.txt"));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past its detection
            // WNOHANG returns 0 while the child has not exited.
            EXPECT_EQ(::waitpid(run.pid, nullptr, WNOHANG), 0) << "still serving";
            // A version request announcing 4 gets the same 20-byte reply as one announcing 3.
            EXPECT_EQ(hex(exchange(port, std::string("ORGB\0\0\0\0\x28\0\0\0\x04\0\0\0\x04\0\0\0", 20), 20)),
                      "4f524742000000002800000004000000" "04000000");
            ::kill(run.pid, SIGTERM);
            run.wait();
        }
        ::close(holder);
    }
}

// One controller request sent together with the close (corked into one segment): the server's
// reply finds the client gone.
void request_then_hang_up(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // When connect fails, the descriptor is simply closed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        const std::string request = build_request_controller_data(0);
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

// The fake server on port, started from a shell that leaves SIGPIPE at its default or ignores it
// (every signal at its default and none blocked before that).
pid_t start_fake(const fs::path& exe, std::uint16_t port, bool ignore_sigpipe) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Every signal is reset to its default and none is blocked in the shell, so only the trap
    // decides SIGPIPE's handling; an ignored signal stays ignored across exec.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server's stdout goes to /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // The shell receives the executable as $0 and the port as $1; exec makes the returned pid the
    // server's own, so waitpid sees its signal directly.
    std::string script = std::string(ignore_sigpipe ? "trap '' PIPE; " : "") + "exec \"$0\" --server --server-port \"$1\"";
    std::string sh = "/bin/sh", dash_c = "-c", exe_text = exe.string(), port_text = std::to_string(port);
    char* argv[] = {sh.data(), dash_c.data(), script.data(), exe_text.data(), port_text.data(), nullptr};
    pid_t pid = -1;
    // The pid is -1 when the spawn fails, which the caller's ASSERT_GT catches.
    if (::posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Counts the controller description requests, packet id 1, in the module's default record.
std::size_t controller_requests(const fs::path& dir) {
    const auto packets = fake_openrgb::read_packet_record(dir / "record_packets.jsonl");
    return static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.id == 1; }));
}

// Like OpenRGB 0.9: a client that hangs up before its reply ends the server with SIGPIPE,
// unless the server was started with SIGPIPE ignored; then it serves on.
TEST(FakeOpenRgbProgram, AClientHangingUpBeforeItsReplyEndsItUnlessSigpipeIsIgnored) {
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
        TempTree tree;
        const fs::path dir = tree.path("server");
        const fs::path exe = fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", dir, STRIP_CONFIG);
        const auto port = static_cast<std::uint16_t>(free_loopback_port());
        const pid_t pid = start_fake(exe, port, ignored);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_file(dir / "record_pid.txt"));
        int status = 0;
        bool ended = false;
        // Up to 20 rounds, stopping as soon as the server has ended.
        for (std::size_t i = 1; i <= 20 && !ended; ++i) {
            request_then_hang_up(port);
            // Until it has read the request and either ended or written its reply.
            (void)wait_until([&] { return controller_requests(dir) >= i || !process_alive(pid); });
            // At the default disposition the exit is given 500 ms to arrive; when SIGPIPE is
            // ignored, 20 ms per round keeps the 20 rounds short.
            ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(ignored ? 20 : 500));
        }
        if (ignored) {
            EXPECT_FALSE(ended) << status;
            // Twenty requests recorded means every round reached a live server.
            EXPECT_EQ(controller_requests(dir), 20u);
            // Still serving.
            EXPECT_EQ(exchange(port, build_request_controller_count(), 20).size(), 20u);
            ::kill(pid, SIGTERM);
            // A blocking wait reaps the server after SIGTERM.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        } else {
            ASSERT_TRUE(ended);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        }
    }
}

}  // namespace
}  // namespace halvex::test
