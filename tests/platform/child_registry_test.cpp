// Children recorded from start to reaping: a stop ends their whole process groups and sees
// them reaped; the kernel's parent-death signal reaches a child whose starter is gone.
#include "platform/child_registry.hpp"

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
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

// A minute's sleep, recorded in registry.
platform::SpawnOptions minute_sleep(const TempTree& tree, platform::ChildRegistry& registry) {
    platform::SpawnOptions options;
    options.program = install_sleeper(tree).string();
    options.arguments = {"60"};
    options.registry = &registry;
    return options;
}

platform::ChildProcess start(const platform::SpawnOptions& options) {
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    EXPECT_TRUE(child.has_value()) << ec.message();
    return child ? std::move(*child) : platform::ChildProcess{};
}

// A process of this test's that is given the number `pid` (clone3's set_tid, which needs
// CAP_CHECKPOINT_RESTORE); it waits for signals. -1 where the number cannot be chosen.
// True while the process sleeps with no signal pending. One that was sent an ending signal
// never is again: it holds the signal pending, runs to its end, or is a zombie or gone.
bool sleeping_unsignalled(pid_t pid) {
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto end_of_name = stat.rfind(") ");
    if (end_of_name == std::string::npos || stat.compare(end_of_name + 2, 1, "S") != 0) return false;
    std::istringstream status(test::read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            std::stoull(line.substr(7), nullptr, 16) != 0)
            return false;
    return true;
}

pid_t start_with_number(pid_t pid) {
    pid_t wanted = pid;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
    args.set_tid_size = 1;
    const long rc = ::syscall(SYS_clone3, &args, sizeof args);
    if (rc == 0) {
        for (;;) ::pause();
    }
    return rc > 0 ? static_cast<pid_t>(rc) : -1;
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
    platform::ChildRegistry registry;
    auto child = start(minute_sleep(tree, registry));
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

// A child its owner reaps while a stop waits no longer owns its number: a process given that
// number before the stop's SIGKILL is left alone.
TEST(ChildRegistry, ANumberGivenOutAgainAfterItsChildWasReapedIsNeverSignalled) {
    TempTree tree;
    platform::ChildRegistry registry;
    auto quick = start(minute_sleep(tree, registry));
    // A second child that ignores SIGTERM keeps the stop in its grace until the SIGKILL.
    platform::SpawnOptions ignores_term;
    ignores_term.program =
        tree.write_script("stubborn.sh", "trap '' TERM\n: > \"$(dirname \"$0\")/ignoring\"\nwhile :; do sleep 0.05; done\n")
            .string();
    ignores_term.registry = &registry;
    auto stubborn = start(ignores_term);
    ASSERT_GT(quick.pid, 0);
    ASSERT_GT(stubborn.pid, 0);
    ASSERT_TRUE(test::wait_for_file(tree.path("ignoring")));
    const pid_t number = quick.pid;

    std::optional<int> quick_status;
    std::thread owner([&] { quick_status = platform::wait_process(quick); });
    std::thread stop([&] { registry.end_all(1500ms); });
    owner.join();  // reaped by its owner after the SIGTERM: the number is free
    ASSERT_TRUE(quick_status.has_value());
    const pid_t stranger = start_with_number(number);
    stop.join();
    EXPECT_FALSE(test::process_alive(stubborn.pid));
    (void)platform::wait_process(stubborn);
    if (stranger < 0) GTEST_SKIP() << "a process cannot be given a chosen number here";
    ASSERT_EQ(stranger, number);
    int status = 0;
    EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0) << "the process holding the reaped child's number was signalled";
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, &status, 0);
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
        pid_t asker = 0;
        std::thread([&] {
            asker = static_cast<pid_t>(::syscall(SYS_gettid));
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
        // Once the asking thread is gone from the process, the kernel has sent whatever its end
        // sends to the child: the child sleeps on, unsignalled, only if nothing was sent.
        ASSERT_TRUE(test::wait_until([&] { return !fs::exists("/proc/self/task/" + std::to_string(asker)); }));
        EXPECT_TRUE(test::wait_until([&] { return sleeping_unsignalled(child.pid); }))
            << "ended with the thread that started it";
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
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    ASSERT_TRUE(child.has_value()) << ec.message();
    auto status = platform::wait_process(*child);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 42);

    options.program = "halvex-no-such-program";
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
    // The stop signals synchronously: a child it signalled would never sleep unsignalled again.
    EXPECT_TRUE(test::wait_until([&] { return sleeping_unsignalled(child.pid); }));
    EXPECT_TRUE(platform::signal_process_group(child, SIGKILL));
    EXPECT_TRUE(platform::wait_process(child).has_value());
}
