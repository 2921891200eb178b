/*
 * Checks process listing against a tree laid out like /proc: add_process writes comm, cmdline and
 * stat files, plus an optional exe link, under proc/<pid>. list_processes walks a given root and
 * names each process, read_process reads a single pid, and process_name_from is also tested alone.
 * The tests expect a Windows image name in argv0 to win over comm, and a comm that fills 15
 * characters to be completed from argv0. The executable and parent pid are filled only when
 * ProcessDetails::with_exe asks for them. The same is checked against the kernel's /proc.
 */
#include "platform/process_list.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "test_tree.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

// stat holds the pid, (comm), state S and the parent pid as the fourth field, the order of
// /proc/<pid>/stat; the parent defaults to 1. exe becomes a symlink only when one is given.
void add_process(const TempTree& tree, int pid, const std::string& comm, const std::string& cmdline,
                 const std::string& exe = "", int parent = 1) {
    const std::string dir = "proc/" + std::to_string(pid) + "/";
    tree.write(dir + "comm", comm + "\n");
    tree.write(dir + "cmdline", cmdline);
    tree.write(dir + "stat", std::to_string(pid) + " (" + comm + ") S " + std::to_string(parent) + " 1 1 0");
    if (!exe.empty()) fs::create_symlink(exe, tree.path(dir + "exe"));
}

}  // namespace

TEST(ProcessList, ReadsNamesFromAFixtureTree) {
    TempTree tree;
    // cmdline strings carry embedded NULs, so their length is passed explicitly: "/bin/bash\0-l\0"
    // is 13 bytes, and the const char* constructor would stop after 9.
    add_process(tree, 100, "bash", std::string("/bin/bash\0-l\0", 13), "/usr/bin/bash", 1);
    // 300 expects a cut 15-character comm completed to the full image name from argv0. 400 expects
    // a loader's comm replaced by the image name in argv0.
    add_process(tree, 200, "iCUE.exe", std::string("C:\\Program Files\\Corsair\\iCUE.exe\0", 34));
    add_process(tree, 300, "Corsair Device ",
                std::string("C:\\Corsair\\Corsair Device Control Service.exe\0", 46));
    add_process(tree, 400, "wine64-preloade", std::string("C:\\windows\\system32\\ArmouryCrate.exe\0", 37));
    add_process(tree, 500, "openrgb", std::string("/usr/bin/openrgb\0--server\0", 26), "/usr/bin/openrgb", 100);
    add_process(tree, 600, "a-very-long-pro", std::string("./a-very-long-program-name\0", 27));
    // These must not be listed: 700 has no comm file, and self and 12ab are not all-digit names.
    tree.write("proc/700/cmdline", "no comm file: skipped");
    tree.write("proc/self/comm", "not a pid\n");
    tree.write("proc/12ab/comm", "not a pid\n");

    auto list = platform::list_processes(tree.path("proc").string());
    // The listing order is not relied upon, so results are sorted by pid. After sorting, list[0]
    // is pid 100, which has an exe link, so its empty exe shows that the default read no link.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    std::vector<std::pair<pid_t, std::string>> got;
    for (auto& p : list) got.emplace_back(p.pid, p.name);
    std::vector<std::pair<pid_t, std::string>> want{{100, "bash"},
                                                    {200, "iCUE.exe"},
                                                    {300, "Corsair Device Control Service.exe"},
                                                    {400, "ArmouryCrate.exe"},
                                                    {500, "openrgb"},
                                                    {600, "a-very-long-program-name"}};
    EXPECT_EQ(got, want);
    // Names only by default: no executable or parent read.
    EXPECT_TRUE(list[0].exe.empty());

    // with_exe must also read the exe link and the parent pid from stat; pid 500 was made with
    // parent 100.
    auto detailed = platform::list_processes(tree.path("proc").string(), platform::ProcessDetails::with_exe);
    auto it = std::find_if(detailed.begin(), detailed.end(), [](auto& p) { return p.pid == 500; });
    ASSERT_NE(it, detailed.end());
    EXPECT_EQ(it->exe, "/usr/bin/openrgb");
    EXPECT_EQ(it->parent_pid, 100);
}

TEST(ProcessList, MissingRootOrVanishedEntryGivesNothing) {
    // A missing root gives an empty list, and read_process of a pid with no folder gives a record
    // whose pid is 0.
    EXPECT_TRUE(platform::list_processes("/nonexistent-proc-root").empty());
    TempTree tree;
    EXPECT_EQ(platform::read_process(tree.root().string(), 42).pid, 0);
}

// Against the kernel: this process must be present, with an exe equal to the kernel's own link
// target and a parent equal to getppid.
TEST(ProcessList, LiveListHoldsThisProcessWithItsExecutable) {
    auto list = platform::list_processes("/proc", platform::ProcessDetails::with_exe);
    auto self = std::find_if(list.begin(), list.end(), [](auto& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->parent_pid, ::getppid());
}

// ICUE.EXE under a Z: path wins over a different comm and keeps its case. systemd-journal is
// completed from argv0, and kworker/0:1, with neither argv0 nor exe, keeps its comm. gcc stays gcc
// despite exe gcc-12, since its comm is not cut.
TEST(ProcessName, PrefersWindowsImageNameThenCompletesCutNames) {
    struct Case {
        std::string comm, argv0, exe, want;
    };
    for (const auto& c : {
             Case{"gcc", "gcc", "/usr/bin/gcc-12", "gcc"},
             Case{"gcc.exe", "C:/mingw/bin/gcc.exe", "", "gcc.exe"},
             Case{"start.exe", "Z:\\games\\ICUE.EXE", "", "ICUE.EXE"},
             Case{"systemd-journal", "/lib/systemd/systemd-journald", "/lib/systemd/systemd-journald",
                  "systemd-journald"},
             Case{"kworker/0:1", "", "", "kworker/0:1"},
             Case{"python3", "/usr/bin/python3", "", "python3"},
         }) {
        EXPECT_EQ(platform::process_name_from(c.comm, c.argv0, c.exe), c.want) << c.comm;
    }
}
