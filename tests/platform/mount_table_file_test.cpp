// The mount table read afresh only after the kernel marks a change: the kernel's own table is
// followed through mounts made and undone (in a private mount namespace), a quiet table is not
// read again, and a file outside /proc is read every time.
#include "platform/mount_table_file.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_tree.hpp"

using halvex::platform::MountTableFile;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool lists_mount_point(const std::optional<std::string>& table, const fs::path& point) {
    return table && table->find(" " + point.string() + " tmpfs ") != std::string::npos;
}

// Runs in a copy of the test program: a private mount namespace, so nothing reaches the machine.
[[noreturn]] void follow_mounts_in_a_private_namespace(const fs::path& point) {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(1);
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("no private mount namespace");
    MountTableFile table("/proc/self/mounts");
    if (lists_mount_point(table.read(), point)) fail("listed before the mount");
    const auto reads = table.file_reads();
    for (int i = 0; i < 3; ++i) table.read();
    if (table.file_reads() != reads) fail("a quiet table was read again");

    if (::mount("halvex-test", point.c_str(), "tmpfs", 0, nullptr) != 0) fail("cannot mount");
    if (!lists_mount_point(table.read(), point)) fail("the new mount is missing");
    if (*table.read() != read_whole("/proc/self/mounts")) fail("differs from the file");
    if (::umount(point.c_str()) != 0) fail("cannot unmount");
    if (lists_mount_point(table.read(), point)) fail("the mount is still listed after its end");
    std::fprintf(stderr, "mount table followed\n");
    std::_Exit(0);
}

// Whether this process may make a mount namespace of its own (tried in a child).
bool private_mount_namespaces_allowed() {
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(MountTableFileDeathTest, TheKernelsTableIsReadAgainOnlyAfterAMountChanged) {
    if (!private_mount_namespaces_allowed()) GTEST_SKIP() << "no private mount namespace for this user";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempTree tree;
    const fs::path point = tree.path("point");
    fs::create_directories(point);
    EXPECT_EXIT(follow_mounts_in_a_private_namespace(point), ::testing::ExitedWithCode(0), "mount table followed");
}

TEST(MountTableFile, AFileOutsideProcIsReadEveryTime) {
    TempTree tree;
    const fs::path path = tree.write("mounts", "/dev/sda1 / ext4 rw 0 0\n");
    MountTableFile table(path.string());
    EXPECT_EQ(table.read(), "/dev/sda1 / ext4 rw 0 0\n");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "/dev/sdb1 /data xfs rw 0 0\n";
    }
    EXPECT_EQ(table.read(), "/dev/sdb1 /data xfs rw 0 0\n");
    fs::remove(path);
    EXPECT_FALSE(table.read().has_value());
    EXPECT_EQ(table.file_reads(), 3u);
}
