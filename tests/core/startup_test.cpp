/*
 * Tests how start-up finds and launches the sidecar and picks the processes to end. The candidate
 * paths come from the program path, and the first one that exists is chosen. launch_sidecar needs
 * a ProcessStatics with SERVICES_RUNNING set; it stores the child and its stdin pipe there. Each
 * launch test that starts a child ends it with stop_background_services, so no scripted sidecar
 * outlives its test. The leftover selection is checked against a hand-built process list, with no
 * real processes involved.
 */
#include "core/startup.hpp"

#include <gtest/gtest.h>

#include "../platform/test_tree.hpp"
#include "core/leftover_processes.hpp"
#include "core/stop_sequence.hpp"
#include "sidecar_channel/sidecar_output_reader.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

// The first two candidates are relative. The other seven are the program's folder text joined with
// fixed endings and not normalised, so "/opt/halvex/../bin/Tarnvel" stays as written.
TEST(SidecarCandidates, NineInOrderJoinedAsWritten) {
    std::vector<std::string> got;
    for (auto& p : core::sidecar_candidates(std::string("/opt/halvex/halvex"))) got.push_back(p.string());
    EXPECT_EQ(got, (std::vector<std::string>{
                       "bin/Tarnvel",
                       "Tarnvel",
                       "/opt/halvex/bin/Tarnvel",
                       "/opt/halvex/Tarnvel",
                       "/opt/halvex/resources/bin/Tarnvel",
                       "/opt/halvex/resources/Tarnvel",
                       "/opt/halvex/_up_/bin/Tarnvel",
                       "/opt/halvex/../bin/Tarnvel",
                       "/opt/halvex/../../bin/Tarnvel",
                   }));
    // Without a known program path, or one without a folder part, only the first two.
    EXPECT_EQ(core::sidecar_candidates(std::nullopt).size(), 2u);
    EXPECT_EQ(core::sidecar_candidates(std::string("halvex")).size(), 2u);
}

// Candidates are checked in order and the first existing one is returned, so each step below
// places an entry earlier in the list than the current winner.
TEST(SidecarCandidates, FirstExistingEntryWinsOfAnyKind) {
    TempTree tree;
    std::vector<fs::path> candidates{tree.path("a/Tarnvel"), tree.path("b/Tarnvel"), tree.path("c/Tarnvel"),
                                     tree.path("d/Tarnvel")};
    EXPECT_FALSE(core::find_sidecar_executable(candidates).has_value());
    fs::create_directories(tree.path("c/Tarnvel"));  // any kind of entry is enough
    tree.write("d/Tarnvel", "x");
    // Both c and d now exist; c is earlier in the list, so the directory at c wins over the file
    // at d.
    EXPECT_EQ(core::find_sidecar_executable(candidates), tree.path("c/Tarnvel"));
    fs::create_directories(tree.path("b"));
    fs::create_symlink(tree.path("d/Tarnvel"), tree.path("b/Tarnvel"));  // links are followed
    EXPECT_EQ(core::find_sidecar_executable(candidates), tree.path("b/Tarnvel"));
    fs::create_directories(tree.path("a"));
    fs::create_symlink(tree.path("missing"), tree.path("a/Tarnvel"));  // a dangling link is no entry
    // The dangling link at a is skipped, so b, which links to a real file, still wins.
    EXPECT_EQ(core::find_sidecar_executable(candidates), tree.path("b/Tarnvel"));
}

namespace {

// The io lambdas capture this, so a Lines object must outlive every call made through the io it
// hands out.
struct Lines {
    std::vector<std::string> out, err;
    core::SidecarLaunchIo io() {
        return {[this](std::string_view l) { out.emplace_back(l); }, [this](std::string_view l) { err.emplace_back(l); }};
    }
};

// The context keeps pointers to core and server and a reference to lines, so all three must
// outlive its use.
core::StopContext quiet_stop(process_state::ProcessStatics& core, argb_hardware::OpenRgbServerStatics& server,
                            std::vector<std::string>& lines) {
    core::StopContext c;
    c.core = &core;
    c.openrgb_server = &server;
    c.out = [&lines](std::string_view l) { lines.emplace_back(l); };
    return c;
}

}  // namespace

TEST(LaunchSidecar, StoresPipeAndChildAndFeedsTheReader) {
    TempTree tree;
    // The folder name holds a space, quotes and a backslash. The launch line escapes both quotes
    // and backslashes, so odd "dir"\x is printed as odd \"dir\"\\x.
    auto exe = tree.install_sidecar("odd \"dir\"\\x/Tarnvel", "print {\"cpu_temp\":41.0}\n");
    process_state::ProcessStatics core;
    // launch_sidecar starts nothing while SERVICES_RUNNING is clear (see the next test), so it is
    // set first.
    core.SERVICES_RUNNING = true;
    Lines lines;
    auto snapshot = sidecar_channel::make_sidecar_snapshot();
    ASSERT_TRUE(core::launch_sidecar(exe, snapshot, core, lines.io()));
    EXPECT_EQ(lines.out, std::vector<std::string>{"[Tarnvel Sidecar] Launching embedded helper (hidden): \"" +
                                                  tree.root().string() + "/odd \\\"dir\\\"\\\\x/Tarnvel\""});
    EXPECT_TRUE(lines.err.empty());
    // The scripted sidecar writes its record files only after it has started, so the test waits
    // for them. record_cwd shows that its working folder is the folder holding its executable.
    ASSERT_TRUE(test::wait_for_file(exe.parent_path() / "record_pid.txt"));
    EXPECT_EQ(test::read_text(exe.parent_path() / "record_cwd.txt"), exe.parent_path().string() + "\n");

    pid_t pid = 0;
    {
        auto child = core.SIDECAR_CHILD.lock();
        ASSERT_TRUE(child->has_value());
        pid = (*child)->pid;
        EXPECT_FALSE((*child)->stdin_pipe.valid());  // the pipes were taken out
        EXPECT_FALSE((*child)->stdout_pipe.valid());
        EXPECT_TRUE((*core.SIDECAR_STDIN.lock())->valid());
    }
    EXPECT_EQ(pid, test::recorded_pid(exe.parent_path()));
    // Its output reaches the snapshot through the attached pipe, read by whoever wants it.
    EXPECT_TRUE(test::wait_until([&] {
        sidecar_channel::read_sidecar_output(*snapshot);
        return snapshot->copy().cpu_temp == 41.0f;
    }));

    argb_hardware::OpenRgbServerStatics server;
    std::vector<std::string> stop_lines;
    core::stop_background_services(quiet_stop(core, server, stop_lines));
    // The stop writes one line here: the terminate line for this child.
    EXPECT_EQ(stop_lines.size(), 1u);
    EXPECT_FALSE(test::process_alive(pid));
}

TEST(LaunchSidecar, NothingStartsOnceAStopHasRun) {
    TempTree tree;
    auto exe = tree.install_sidecar("bin/Tarnvel");
    process_state::ProcessStatics core;  // SERVICES_RUNNING clear: a stop has run
    Lines lines;
    EXPECT_FALSE(core::launch_sidecar(exe, sidecar_channel::make_sidecar_snapshot(), core, lines.io()));
    EXPECT_TRUE(lines.out.empty());
    EXPECT_FALSE(core.SIDECAR_CHILD.lock()->has_value());
    EXPECT_FALSE(fs::exists(tree.path("bin/record_pid.txt")));
}

TEST(LaunchSidecar, StartFailureWritesTheLineAndLeavesTheSlotsEmpty) {
    TempTree tree;
    // A file that exists but is not executable makes the spawn fail with EACCES, shown as
    // "Permission denied".
    auto path = tree.write("bin/Tarnvel", "not a program");
    process_state::ProcessStatics core;
    core.SERVICES_RUNNING = true;
    Lines lines;
    EXPECT_FALSE(core::launch_sidecar(path, sidecar_channel::make_sidecar_snapshot(), core, lines.io()));
    const std::string quoted = "\"" + path.string() + "\"";
    EXPECT_EQ(lines.err, std::vector<std::string>{"[Tarnvel Sidecar] Failed to spawn child process " + quoted +
                                                  ": Permission denied"});
    EXPECT_FALSE(core.SIDECAR_CHILD.lock()->has_value());
    // Neither slot was filled, so later commands find no pipe and no child.
    EXPECT_FALSE(core.SIDECAR_STDIN.lock()->has_value());
}

TEST(LeftoverProcesses, OnlyOurChildrenAndOurFoldersServicePrograms) {
    using platform::ProcessInfo;
    const pid_t self = 500;
    std::vector<ProcessInfo> list{
        {1, "systemd", 0, "/usr/lib/systemd/systemd"},
        {500, "halvex", 1, "/opt/halvex/halvex"},                  // ourselves
        {510, "Tarnvel", 500, "/opt/halvex/bin/Tarnvel"},           // our child
        {511, "WebKitWebProces", 500, "/usr/lib/webkit/WebKitWebProcess"},  // our child too
        {520, "Tarnvel", 1, "/opt/halvex/bin/Tarnvel"},             // leftover of an earlier run
        {521, "Tarnvel", 1, "/opt/halvex/bin/Tarnvel (deleted)"},   // replaced on disk since
        {530, "Tarnvel", 1, "/home/other/Tarnvel"},                 // same name elsewhere: not ours
        {540, "openrgb", 1, "/home/u/.local/share/Halvex/modules/argb/openrgb"},
        {550, "openrgb", 1, "/usr/bin/openrgb"},                    // the user's own OpenRGB
        {560, "halvex", 1, "/opt/halvex/halvex"},                   // another instance: left alone
        {570, "Tarnvel", 1, "/opt/halvex-old/bin/Tarnvel"},         // a folder that only starts alike
        {580, "Tarnvel", 1, ""},                                    // executable unreadable
    };
    auto got = core::select_leftover_processes(list, self, {"/opt/halvex", "/home/u/.local/share/Halvex/modules/argb"});
    // The result keeps the list order. 510 and 511 are children of self, whatever their
    // executable. 520 and 521 run from /opt/halvex, even with the " (deleted)" suffix, and 540
    // from the module folder. 570's folder only shares a prefix, so it is not taken. 530, 550 and
    // 580 are outside both folders or unreadable, and 500 and 560 are left out.
    EXPECT_EQ(got, (std::vector<pid_t>{510, 511, 520, 521, 540}));
}
