// Children recorded from start to reaping: a stop ends their whole process groups and sees
// them reaped; the kernel's parent-death signal reaches a child whose starter is gone.
#include "platform/child_registry.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/process_spawn.hpp"
#include "test_tree.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A sleeper whose command line carries the test folder's unique path.
fs::path install_sleeper(const TempTree& tree) {
    fs::path p = tree.path("slow-sleep");
    fs::create_symlink("/bin/sleep", p);
    return p;
}

platform::ChildProcess start(const platform::SpawnOptions& options) {
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    EXPECT_TRUE(child.has_value()) << ec.message();
    return child ? std::move(*child) : platform::ChildProcess{};
}

}  // namespace

TEST(ChildRegistry, StopEndsAToolThatIgnoresTerminationWithItsHelpersAndItsWaiterSeesTheEnd) {
    TempTree tree;
    install_sleeper(tree);
    // Ignores SIGTERM (and so do the helpers it starts): only the group's SIGKILL ends them.
    auto tool = tree.write_script("tool.sh", "trap '' TERM\n\"$(dirname \"$0\")/slow-sleep\" 60 &\n"
                                             "\"$(dirname \"$0\")/slow-sleep\" 61\n");
    platform::ChildRegistry registry;
    platform::SpawnOptions options;
    options.program = tool.string();
    options.registry = &registry;
    auto child = start(options);
    ASSERT_GT(child.pid, 0);
    std::optional<int> status;
    std::thread owner([&] { status = platform::wait_process(child); });
    ASSERT_TRUE(test::wait_until([&] { return test::processes_marked(tree.root().string()).size() == 3; }));

    EXPECT_EQ(registry.end_all(200ms), 1u);
    owner.join();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_TRUE(test::wait_until([&] { return test::processes_marked(tree.root().string()).empty(); }))
        << test::processes_marked(tree.root().string()).size();
    EXPECT_TRUE(registry.running().empty());
    EXPECT_EQ(registry.end_all(200ms), 0u);  // nothing left to end
}

TEST(ChildRegistry, AChildNobodyWaitsForIsReapedByTheStopWithItsStatusKeptForItsOwner) {
    TempTree tree;
    auto sleeper = install_sleeper(tree);
    platform::ChildRegistry registry;
    platform::SpawnOptions options;
    options.program = sleeper.string();
    options.arguments = {"60"};
    options.registry = &registry;
    auto child = start(options);
    ASSERT_GT(child.pid, 0);
    const pid_t pid = child.pid;
    EXPECT_EQ(registry.running(), std::vector<pid_t>{pid});
    EXPECT_FALSE(platform::reap_if_ended(child).has_value());  // still running

    EXPECT_EQ(registry.end_all(100ms), 1u);
    EXPECT_TRUE(registry.running().empty());
    EXPECT_FALSE(test::process_alive(pid));
    auto status = platform::wait_process(child);  // the late owner
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

TEST(ChildRegistry, AClosedRegistryStartsNothing) {
    platform::ChildRegistry registry;
    registry.close();
    platform::SpawnOptions options;
    options.program = "/bin/true";
    options.registry = &registry;
    std::error_code ec;
    EXPECT_FALSE(platform::spawn_process(options, ec).has_value());
    EXPECT_EQ(ec, std::make_error_code(std::errc::operation_canceled));
    EXPECT_TRUE(registry.running().empty());
}

// The kernel's parent-death signal follows the thread that forked: a child asked for by a
// short-lived worker must not end with that worker (it ends with the program, which the
// whole-program tests kill).
TEST(ChildRegistry, AChildOutlivesTheThreadThatAskedForIt) {
    TempTree tree;
    auto sleeper = install_sleeper(tree);
    for (int death_signal : {SIGKILL, SIGTERM, 0}) {
        SCOPED_TRACE(death_signal);
        platform::ChildRegistry registry;
        platform::ChildProcess child;
        std::thread([&] {
            platform::SpawnOptions options;
            options.program = sleeper.string();
            options.arguments = {"60"};
            options.registry = &registry;
            options.death_signal = death_signal;
            child = start(options);
        }).join();
        ASSERT_GT(child.pid, 0);
        // Several threads that start and end meanwhile change nothing either.
        for (int i = 0; i < 4; ++i) std::thread([] {}).join();
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(platform::reap_if_ended(child).has_value()) << "ended with the thread that started it";
        EXPECT_TRUE(platform::signal_process_group(child, SIGKILL));
        auto status = platform::wait_process(child);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    }
}

TEST(ChildRegistry, BareNamesAreSearchedInPathAndArgumentsArriveAsTheyAre) {
    platform::SpawnOptions options;
    options.program = "sh";
    options.search_path = true;
    options.arguments = {"-c", "exit $(( $# + 40 ))", "sh", "one arg; exit 1", "two"};
    auto status = platform::run_to_end(options);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 42);

    options.program = "halvex-no-such-program";
    std::error_code ec;
    EXPECT_FALSE(platform::spawn_process(options, ec).has_value());
    EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(ChildRegistry, ADetachedProgramIsNeitherRecordedNorEndedByAStop) {
    TempTree tree;
    auto sleeper = install_sleeper(tree);
    platform::ChildRegistry registry;
    platform::ChildProcess child;
    std::thread([&] {
        platform::SpawnOptions options;
        options.program = sleeper.string();
        options.arguments = {"60"};
        options.registry = &registry;
        options.detached = true;
        child = start(options);
    }).join();
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(registry.running().empty());
    EXPECT_EQ(registry.end_all(100ms), 0u);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(test::process_alive(child.pid));
    EXPECT_TRUE(platform::signal_process_group(child, SIGKILL));
    EXPECT_TRUE(platform::wait_process(child).has_value());
}
