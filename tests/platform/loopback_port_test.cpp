// The ports the whole-program tests hand to their programs: never one the kernel can give a
// socket bound to port 0, never one another test process holds, never one in use.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "loopback_port.hpp"
#include "test_tree.hpp"

namespace halvex::test {
namespace {

namespace d = loopback_port_detail;

int open_claims(const fs::path& file) { return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

// Locks every port of [from, to) but `except` through its own open of the claims file.
void claim_all_but(int fd, int from, int to, int except) {
    for (int port = from; port < to; ++port) {
        if (port == except) continue;
        ASSERT_TRUE(d::claim(fd, port)) << port;
    }
}

TEST(LoopbackPort, BelowTheEphemeralRangeAndNeverTwiceInOneProcess) {
    TempTree tree;
    const int fd = open_claims(tree.path("claims"));
    std::set<int> mine;
    const int top = d::ephemeral_range_start();
    for (int i = 0; i < 20; ++i) {
        const std::size_t before = mine.size();
        const int port = claim_loopback_port(fd, mine);
        EXPECT_LT(port, top);
        EXPECT_GE(port, 1024);
        EXPECT_EQ(mine.size(), before + 1) << "port " << port << " handed out twice";
    }
    ::close(fd);
}

TEST(LoopbackPort, APortClaimedElsewhereOrInUseIsPassedOver) {
    TempTree tree;
    const int top = d::ephemeral_range_start();
    const int bottom = top > 12288 ? top - 8192 : 1024;
    // A port free now, that no other test process will take: this process holds its claim.
    const int wanted = free_loopback_port();
    std::set<int> mine;
    const int fd = open_claims(tree.path("claims"));

    // Another open of the file (another test process) holds every other port of the band.
    const int other = open_claims(tree.path("claims"));
    claim_all_but(other, bottom, top, wanted);
    EXPECT_EQ(claim_loopback_port(fd, mine), wanted);

    // Now that port is ours; with it listened on by someone else as well, nothing is left.
    d::release(fd, wanted);
    mine.clear();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(wanted));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_THROW(claim_loopback_port(fd, mine), std::runtime_error);
    // ...and the failed try left no claim behind on it.
    ::close(listener);
    EXPECT_TRUE(d::claim(other, wanted));
    ::close(other);
    ::close(fd);
}

}  // namespace
}  // namespace halvex::test
