// The browser host under hostile local load, in a process of its own (build/peers/
// browser_host_peer): slow peers that drip a header line every 2 s and hundreds of open
// event streams must not keep a caller with the token from its answers, and huge bodies
// sent without the token (or to a route that takes none) are refused without being read,
// leaving the host's memory where it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "../loopback_http/raw_http.hpp"
#include "../loopback_http/slow_peers.hpp"
#include "bridge_requests.hpp"

extern char** environ;

using namespace halvex::loopback_http::testing;
using namespace halvex::shell::testing;

namespace {

// The peer process; its standard input closing ends it.
class HostPeer {
public:
    explicit HostPeer(const std::vector<std::string>& args = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string program = std::string(HALVEX_PEERS_DIR) + "/browser_host_peer";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        std::string line;
        read_until(stdout_, line, [](const std::string& d) { return d.find('\n') != std::string::npos; }, 60s);
        std::istringstream words(line);
        std::string port_word, token_word;
        words >> port_word >> port >> token_word >> token;
    }
    ~HostPeer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            for (int i = 0; i < 300; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    bool ready() const { return pid_ > 0 && port > 0 && token.size() == 64; }
    pid_t pid() const { return pid_; }
    bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    int port = 0;
    std::string token;

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

bool text_holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The sockets a process holds open: its listener and its connections.
std::size_t open_sockets(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        n += std::filesystem::read_symlink(fd.path(), link_ec).string().rfind("socket:", 0) == 0;
    }
    return n;
}

// Waits until the host holds no more sockets than `quiet` (its listener and the like): every
// connection it had has been closed and its state given back.
bool host_connections_closed(const HostPeer& host, std::size_t quiet) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (open_sockets(host.pid()) > quiet) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(BrowserHostLoad, CallsWithTheTokenAreAnsweredUnderSlowPeersAndManyEventStreams) {
    HostPeer host({"200"});
    ASSERT_TRUE(host.ready());

    SlowPeers slow(host.port, 300, call_opening(host.port));
    std::vector<Socket> streams;
    for (int i = 0; i < 200; ++i) {
        Socket s(connect_loopback(host.port));
        ASSERT_GE(s.fd, 0);
        ASSERT_TRUE(send_text(s.fd, events_text(host.port, host.token)));
        streams.push_back(std::move(s));
    }
    for (auto& s : streams) {
        std::string seen;
        ASSERT_TRUE(read_until(s.fd, seen, [](const std::string& d) { return text_holds(d, ": connected"); }, 60s))
            << seen;
    }
    // The slow peers are all connected before the calls begin.
    for (int i = 0; i < 600 && (slow.rounds() < 2 || slow.open_at_last_round() < 300); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(slow.rounds(), 2u);
    ASSERT_EQ(slow.open_at_last_round(), 300u);

    // Calls on fresh connections and on one kept alive.
    Socket kept(connect_loopback(host.port));
    ASSERT_GE(kept.fd, 0);
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 20; ++i) {
        const std::string body = R"({"cmd":"echo","args":{"n":)" + std::to_string(i) + "}}";
        Socket fresh;
        int fd = kept.fd;
        if (i % 2 == 0) {
            fresh = Socket(connect_loopback(host.port));
            fd = fresh.fd;
        }
        ASSERT_GE(fd, 0);
        auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_text(fd, post_text(host.port, host.token, body)));
        RawAnswer answer = read_answer(fd, 60s);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
        ASSERT_EQ(answer.status, 200) << "call " << i << "\n" << answer.head;
        EXPECT_EQ(answer.body, R"({"ok":{"n":)" + std::to_string(i) + "}}");
    }
    std::cout << "[ load ] slowest of 20 calls: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms; slow peers cut and "
              << "replaced so far: " << slow.replaced() << "\n";

    // An event reaches all 200 streams.
    ASSERT_TRUE(send_text(kept.fd, post_text(host.port, host.token, R"({"cmd":"emit","args":{"round":1}})")));
    EXPECT_EQ(read_answer(kept.fd, 60s).body, R"({"ok":null})");
    std::size_t reached = 0;
    for (auto& s : streams) {
        std::string seen;
        if (read_until(s.fd, seen, [](const std::string& d) { return text_holds(d, R"("event":"tick","payload":{"round":1})"); },
                       60s))
            ++reached;
    }
    EXPECT_EQ(reached, 200u);
    EXPECT_TRUE(host.alive());
}

TEST(BrowserHostLoad, HugeBodiesThatAreNotTakenAreRefusedUnreadAndMemoryStaysFlat) {
    HostPeer host;
    ASSERT_TRUE(host.ready());
    const std::size_t quiet = open_sockets(host.pid());
    ASSERT_GT(quiet, 0u);
    const std::string host_field = "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n";
    const std::string token_field = "X-Halvex-Token: " + host.token + "\r\n";

    // Warm up: every path a request below takes has run once.
    for (const std::string& request :
         {post_text(host.port, host.token, R"({"cmd":"echo"})"),
          "GET / HTTP/1.1\r\n" + host_field + "\r\n",
          "POST /__shell/invoke HTTP/1.1\r\n" + host_field + "Content-Length: 2\r\n\r\n{}"}) {
        Socket s(connect_loopback(host.port));
        ASSERT_TRUE(send_text(s.fd, request));
        EXPECT_NE(read_answer(s.fd).status, 0);
    }
    ASSERT_TRUE(host_connections_closed(host, quiet));
    const long before = rss_kib(host.pid());
    ASSERT_GT(before, 0);

    const std::uint64_t huge = 256ull << 20;
    const std::string length_field = "Content-Length: " + std::to_string(huge) + "\r\n";
    struct Case {
        std::string head;
        int status;
    } cases[] = {
        {"POST /__shell/invoke HTTP/1.1\r\n" + host_field + length_field + "\r\n", 403},
        {"POST /__shell/invoke HTTP/1.1\r\n" + host_field + "X-Halvex-Token: wrong\r\n" + length_field + "\r\n", 403},
        {"POST /__shell/invoke HTTP/1.1\r\n" + host_field + "X-Halvex-Token: wrong\r\n" + length_field + "\r\n", 403},
        {"POST /__shell/invoke HTTP/1.1\r\n" + host_field + length_field + "\r\n", 403},
        {"POST /upload HTTP/1.1\r\n" + host_field + token_field + length_field + "\r\n", 404},
        {"PUT / HTTP/1.1\r\n" + host_field + length_field + "\r\n", 404},
        {"GET /__shell/events?token=" + host.token + " HTTP/1.1\r\n" + host_field + length_field + "\r\n", 400},
        // With the token, a body far over the cap is refused before it is read too.
        {"POST /__shell/invoke HTTP/1.1\r\n" + host_field + token_field + length_field + "\r\n", 413},
    };
    const std::string chunk(1 << 20, 'x');
    // The cases at once, each on a connection of its own: each ends when the host closes it.
    auto refused_unread = [&](const Case& c) {
        Socket s(connect_loopback(host.port));
        EXPECT_GE(s.fd, 0);
        EXPECT_TRUE(send_text(s.fd, c.head));
        // The answer comes before a byte of the body is sent.
        RawAnswer answer = read_answer(s.fd, 60s);
        EXPECT_EQ(answer.status, c.status) << c.head;
        EXPECT_TRUE(text_holds(answer.head, "Connection: close")) << answer.head;
        // Then the body: the host takes no more than its socket buffers hold and, a little
        // later, resets the connection, long before 256 MiB.
        ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
        std::uint64_t sent = 0;
        while (sent < huge) {
            ssize_t n = ::send(s.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                pollfd p{s.fd, POLLOUT, 0};
                if (::poll(&p, 1, 60000) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
            }
            break;
        }
        EXPECT_LT(sent, 64ull << 20) << c.head;
    };
    std::vector<std::thread> senders;
    for (const auto& c : cases) senders.emplace_back(refused_unread, std::cref(c));
    for (auto& t : senders) t.join();
    // Once the lingering connections have closed, the host keeps nothing of what was sent.
    ASSERT_TRUE(host_connections_closed(host, quiet));
    const long after = rss_kib(host.pid());
    std::cout << "[ load ] host memory before " << before << " KiB, after " << after << " KiB\n";
    EXPECT_LT(after - before, 8 * 1024);
    EXPECT_TRUE(host.alive());
}
