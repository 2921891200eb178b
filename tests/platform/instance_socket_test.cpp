// The instance socket talks only to processes of the same user, whichever side the other user is
// on. The program keeps the socket in a folder only its user can reach; here it is put where
// another user can get at it, to show that each side checks its peer all the same.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/instance_socket.hpp"
#include "test_tree.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;

sockaddr_un address_of(const fs::path& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "instance.socket").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Runs body as the other user in a child (system calls only, as after any fork of a program
// with threads); answers its pid.
template <typename Body>
pid_t as_other_user(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
        ::_exit(body());
    }
    return pid;
}

int exit_code_of(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(InstanceSocket, APeerOfAnotherUserIsNeitherAnsweredNorAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    TempTree tree;
    ::chmod(tree.root().c_str(), 0711);
    const fs::path first_folder = tree.path("first"), foreign_folder = tree.path("foreign");
    for (const auto& folder : {first_folder, foreign_folder}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
    }

    // The first start's side: another user's connection is closed unanswered; this user's is taken.
    platform::InstanceSocket held;
    std::string error;
    ASSERT_EQ(platform::claim_instance_socket(first_folder, held, error), platform::InstanceSocketClaim::First) << error;
    ::chmod((first_folder / "instance.socket").c_str(), 0666);
    const sockaddr_un first_address = address_of(first_folder);
    const pid_t asker = as_other_user([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&first_address), sizeof first_address) != 0) return 2;
        char c;
        return ::read(fd, &c, 1) == 0 ? 0 : 3;  // 0: closed without a byte
    });
    pollfd waiting{held.listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the other user's connection came";
    EXPECT_FALSE(platform::accept_instance_connection(held.listener.get()).valid());
    EXPECT_EQ(exit_code_of(asker), 0) << "the other user's connection is closed unanswered";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::UniqueFd mine = platform::connect_to_instance_socket(first_folder, deadline, error);
    ASSERT_TRUE(mine.valid()) << error;
    EXPECT_TRUE(platform::accept_instance_connection(held.listener.get()).valid());

    // The later start's side: another user's program at the socket is not asked.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const sockaddr_un foreign_address = address_of(foreign_folder);
    const pid_t foreign = as_other_user([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&foreign_address), sizeof foreign_address) != 0 ||
            ::chmod(foreign_address.sun_path, 0666) != 0 || ::listen(fd, 4) != 0)
            return 2;
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    });
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user's program listens";
    ::close(ready[0]);
    platform::UniqueFd asked = platform::connect_to_instance_socket(foreign_folder, deadline, error);
    EXPECT_FALSE(asked.valid());
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    ::kill(foreign, SIGKILL);
    (void)exit_code_of(foreign);
}
