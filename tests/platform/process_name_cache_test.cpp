#include "platform/process_name_cache.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "test_tree.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

void add_named_process(const TempTree& tree, int pid, const std::string& comm, const std::string& cmdline) {
    const std::string dir = "proc/" + std::to_string(pid) + "/";
    tree.write(dir + "comm", comm + "\n");
    tree.write(dir + "cmdline", cmdline);
}

std::vector<std::pair<pid_t, std::string>> sorted(std::vector<platform::ProcessInfo> list) {
    std::vector<std::pair<pid_t, std::string>> out;
    for (auto& p : list) out.emplace_back(p.pid, p.name);
    std::sort(out.begin(), out.end());
    return out;
}

std::string name_of(const std::vector<platform::ProcessInfo>& list, pid_t pid) {
    for (auto& p : list)
        if (p.pid == pid) return p.name;
    return "<absent>";
}

// The same process under a new /proc entry (what a reused pid looks like): the old folder is
// moved away first, so the new one cannot get its inode number.
void replace_process(const TempTree& tree, int pid, const std::string& comm, const std::string& cmdline) {
    const std::string dir = "proc/" + std::to_string(pid);
    fs::rename(tree.path(dir), tree.path("gone-" + std::to_string(pid) + "-" + comm));
    add_named_process(tree, pid, comm, cmdline);
}

}  // namespace

TEST(ProcessNameCache, GivesTheSameNamesAsAFullListing) {
    TempTree tree;
    add_named_process(tree, 100, "bash", std::string("/bin/bash\0-l\0", 13));
    add_named_process(tree, 200, "iCUE.exe", std::string("C:\\Program Files\\Corsair\\iCUE.exe\0", 34));
    add_named_process(tree, 300, "Corsair Device ", std::string("C:\\Corsair\\Corsair Device Control Service.exe\0", 46));
    add_named_process(tree, 400, "wine64-preloade", std::string("C:\\windows\\system32\\ArmouryCrate.exe\0", 37));
    add_named_process(tree, 500, "openrgb", std::string("/usr/bin/openrgb\0--server\0", 26));
    add_named_process(tree, 600, "a-very-long-pro", std::string("./a-very-long-program-name\0", 27));
    tree.write("proc/700/cmdline", "no comm file: skipped");
    tree.write("proc/self/comm", "not a pid\n");

    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache cache(root, {.young_passes = 1, .recheck_passes = 3});
    const auto full = sorted(platform::list_processes(root));
    ASSERT_EQ(full.size(), 6u);
    // First pass, a pass from the kept names, and passes with rechecks: all the same.
    for (int pass = 0; pass < 7; ++pass) EXPECT_EQ(sorted(cache.refresh()), full) << "pass " << pass;
    EXPECT_TRUE(cache.refresh().empty() == false);
    EXPECT_TRUE(platform::ProcessNameCache(tree.path("missing").string()).refresh().empty());
}

TEST(ProcessNameCache, AnUnchangedProcessIsNotReadAgain) {
    TempTree tree;
    add_named_process(tree, 100, "bash", "");
    add_named_process(tree, 200, "sleep", "");
    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache cache(root, {.young_passes = 1, .recheck_passes = 1000});

    EXPECT_EQ(sorted(cache.refresh()), (std::vector<std::pair<pid_t, std::string>>{{100, "bash"}, {200, "sleep"}}));
    EXPECT_EQ(cache.names_read(), 2u);
    // A name changed in the tree behind the same entry is not even looked at: nothing is read.
    tree.write("proc/100/comm", "renamed\n");
    for (int pass = 0; pass < 20; ++pass) EXPECT_EQ(name_of(cache.refresh(), 100), "bash");
    EXPECT_EQ(cache.names_read(), 2u);

    // A new process is read once; a process made anew under a known pid is read again.
    add_named_process(tree, 300, "OpenRGB", "");
    replace_process(tree, 200, "iCUE.exe", "");
    auto list = cache.refresh();
    EXPECT_EQ(name_of(list, 300), "OpenRGB");
    EXPECT_EQ(name_of(list, 200), "iCUE.exe");
    EXPECT_EQ(cache.names_read(), 4u);
    cache.refresh();
    EXPECT_EQ(cache.names_read(), 4u);

    // A process that is gone leaves the list; one that comes back under its pid is read anew.
    fs::rename(tree.path("proc/300"), tree.path("away-300"));
    EXPECT_EQ(name_of(cache.refresh(), 300), "<absent>");
    add_named_process(tree, 300, "htop", "");
    EXPECT_EQ(name_of(cache.refresh(), 300), "htop");
    EXPECT_EQ(cache.names_read(), 5u);

    // A direct reread sees the present name and keeps it.
    EXPECT_EQ(cache.reread(100).name, "renamed");
    EXPECT_EQ(name_of(cache.refresh(), 100), "renamed");
    EXPECT_EQ(cache.reread(999).pid, 0);
}

TEST(ProcessNameCache, YoungProcessesEveryPassOldOnesOncePerRecheckPeriod) {
    TempTree tree;
    for (int pid = 100; pid < 110; ++pid) add_named_process(tree, pid, "worker", "");
    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache cache(root, {.young_passes = 3, .recheck_passes = 5});

    // Young: a fork that execs between two passes is seen on the next one.
    cache.refresh();
    tree.write("proc/105/comm", "wine\n");
    EXPECT_EQ(name_of(cache.refresh(), 105), "wine");
    cache.refresh();
    EXPECT_EQ(cache.names_read(), 30u);

    // Old: over one recheck period each of the ten is read exactly once, so a late exec is
    // seen within it.
    tree.write("proc/107/comm", "OpenRGB\n");
    bool seen = false;
    for (int pass = 0; pass < 5; ++pass) seen = seen || name_of(cache.refresh(), 107) == "OpenRGB";
    EXPECT_TRUE(seen);
    EXPECT_EQ(cache.names_read(), 40u);
}

// A tree that tells the last pid given out (its "self" names this process, as our own /proc
// does): while that stays put, passes go without the listing and read only the due names.
TEST(ProcessNameCache, NoListingWhileNoPidWasGivenOut) {
    TempTree tree;
    for (int pid = 100; pid < 104; ++pid) add_named_process(tree, pid, "worker", "");
    fs::create_directory_symlink(std::to_string(::getpid()), tree.path("proc/self"));
    tree.write("proc/loadavg", "0.10 0.20 0.30 1/200 103\n");
    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache cache(root, {.young_passes = 1, .recheck_passes = 2});

    auto pids = [](const std::vector<platform::ProcessInfo>& list) { return sorted(list).size(); };
    EXPECT_EQ(pids(cache.refresh()), 4u);
    // A folder that shows up without the last pid moving is not listed (no process can be
    // new)...
    add_named_process(tree, 104, "OpenRGB", "");
    EXPECT_EQ(name_of(cache.refresh(), 104), "<absent>");
    // ...but the due names are still read by pid: a late exec is seen within the period, and
    // a process that is gone leaves the list when its name is next due.
    tree.write("proc/101/comm", "iCUE.exe\n");
    fs::rename(tree.path("proc/102"), tree.path("away-102"));
    std::vector<platform::ProcessInfo> list;
    for (int pass = 0; pass < 2; ++pass) list = cache.refresh();
    EXPECT_EQ(name_of(list, 101), "iCUE.exe");
    EXPECT_EQ(name_of(list, 102), "<absent>");
    EXPECT_EQ(name_of(cache.refresh(), 102), "<absent>");

    // The last pid moves: the next pass lists the tree again.
    tree.write("proc/loadavg", "0.10 0.20 0.30 1/201 104\n");
    list = cache.refresh();
    EXPECT_EQ(name_of(list, 104), "OpenRGB");
    EXPECT_EQ(pids(list), 4u);  // 100, 101, 103, 104

    // A tree whose "self" is not this process is listed on every pass.
    TempTree other;
    add_named_process(other, 100, "worker", "");
    fs::create_directory_symlink("1", other.path("proc/self"));
    other.write("proc/loadavg", "0.10 0.20 0.30 1/200 100\n");
    platform::ProcessNameCache foreign(other.path("proc").string());
    foreign.refresh();
    add_named_process(other, 101, "OpenRGB", "");
    EXPECT_EQ(name_of(foreign.refresh(), 101), "OpenRGB");
}

// On a big machine a pass rereads no more old names than the limit: the period stretches
// instead, and each old process is still read once in it.
TEST(ProcessNameCache, OldNamesRereadAtMostTheLimitPerPass) {
    TempTree tree;
    for (int pid = 100; pid < 300; ++pid) add_named_process(tree, pid, "worker", "");
    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache cache(root, {.young_passes = 1, .recheck_passes = 5, .recheck_limit = 4});
    cache.refresh();
    ASSERT_EQ(cache.names_read(), 200u);

    tree.write("proc/250/comm", "OpenRGB\n");
    bool seen = false;
    std::uint64_t most = 0;
    // 200 old processes, at most 4 a pass: a period of 50 passes.
    for (int pass = 0; pass < 50; ++pass) {
        const std::uint64_t before = cache.names_read();
        const auto list = cache.refresh();
        seen = seen || name_of(list, 250) == "OpenRGB";
        most = std::max(most, cache.names_read() - before);
    }
    EXPECT_LE(most, 4u);
    EXPECT_EQ(cache.names_read(), 400u);
    EXPECT_TRUE(seen);
}

// The kernel's own /proc, whose folder is kept open between passes: each listing starts again
// from its beginning, a new process is found with the name it gives itself, and one that ends
// leaves the list.
TEST(ProcessNameCache, TheKernelsProcThroughTheKeptFolder) {
    platform::ProcessNameCache cache("/proc");
    auto contains = [](const std::vector<platform::ProcessInfo>& list, pid_t pid, const std::string& name) {
        return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.pid == pid && p.name == name; });
    };
    auto present = [](const std::vector<platform::ProcessInfo>& list, pid_t pid) {
        return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.pid == pid; });
    };
    for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(present(cache.refresh(), ::getpid())) << pass;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "kept-root-test");
        for (;;) ::pause();
    }
    bool named = false;
    for (int i = 0; i < 30'000 && !named; ++i) {
        named = contains(cache.refresh(), child, "kept-root-test");
        if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(named);
    bool gone = false;
    for (int pass = 0; pass < 100 && !gone; ++pass) gone = !present(cache.refresh(), child);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(present(cache.refresh(), ::getpid()));
}
