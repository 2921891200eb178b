// The package digest, and ending only the OpenRGB servers that run from the module folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "../platform/test_tree.hpp"
#include "../zip_archive/zip_builder.hpp"
#include "argb_module/module_process_stop.hpp"
#include "argb_module/sha256_file.hpp"
#include "platform/ascii_case.hpp"

extern char** environ;

namespace halvex::test {
namespace {

// Digests come back as 64 uppercase hex characters with ok set; on failure ok is false and text
// joins a step-specific prefix with the system error message.
TEST(Sha256FileHex, DigestsAndErrors) {
    TempTree tree;
    write_bytes(tree.path("abc"), "abc");
    EXPECT_EQ(argb_module::sha256_file_hex(tree.path("abc")).text,
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    write_bytes(tree.path("empty"), "");
    EXPECT_EQ(argb_module::sha256_file_hex(tree.path("empty")).text,
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // Larger than one read.
    write_bytes(tree.path("big"), std::string(200000, 'a'));
    auto big = argb_module::sha256_file_hex(tree.path("big"));
    EXPECT_TRUE(big.ok);
    // openssl prints the digest first with -r, cut keeps its 64 characters, and ascii_upper
    // matches its lowercase hex to this function's uppercase form.
    ASSERT_TRUE(run_tool(tree.root(), {"sh", "-c", "openssl dgst -sha256 -r big | cut -c1-64 > big.sum"}));
    EXPECT_EQ(big.text, halvex::platform::ascii_upper(read_bytes(tree.path("big.sum")).substr(0, 64)));

    auto missing = argb_module::sha256_file_hex(tree.path("missing"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "Cannot open archive for hash: No such file or directory");
    // A directory opens without error but fails on its first read, so the message comes from the
    // read step, not the open step.
    auto folder = argb_module::sha256_file_hex(tree.root());
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.text, "Read error: Is a directory");
}

// A match needs the path to sit inside the module folder and the file name to be exactly openrgb;
// the " (deleted)" suffix that Linux adds to a removed executable's /proc link still matches, a
// sibling folder sharing the prefix does not, and ".." is not resolved away.
TEST(ModuleProcessStop, OnlyOpenrgbInsideTheModuleFolderMatches) {
    const fs::path module = "/data/Halvex/modules/argb";
    struct Case {
        const char* exe;
        bool match;
    } cases[] = {
        {"/data/Halvex/modules/argb/openrgb", true},
        {"/data/Halvex/modules/argb/bin/deep/openrgb", true},
        {"/data/Halvex/modules/argb/openrgb (deleted)", true},
        {"/usr/bin/openrgb", false},
        {"/data/Halvex/modules/argb-other/openrgb", false},
        {"/data/Halvex/modules/argb/../openrgb", false},
        {"/data/Halvex/modules/argb/openrgb-helper", false},
        {"/data/Halvex/modules/argb/sh", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(argb_module::is_module_openrgb(c.exe, module), c.match) << c.exe;
}

// Starts exe with the argument "300", so the sleep copies below live long enough to be found; -1
// on failure lets the ASSERT_GT checks stop the test.
pid_t spawn(const fs::path& exe) {
    std::string path = exe.string();
    char* argv[] = {path.data(), const_cast<char*>("300"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

TEST(ModuleProcessStop, EndsOurServerFromTheModuleFolderAndLeavesTheNamesakeElsewhere) {
    TempTree tree;
    const fs::path module = tree.path("modules/argb");
    fs::create_directories(module / "bin");
    fs::create_directories(tree.path("elsewhere"));
    // Copies of sleep standing in for the server.
    fs::copy_file("/bin/sleep", module / "bin/openrgb");
    fs::copy_file("/bin/sleep", tree.path("elsewhere/openrgb"));
    pid_t inside = spawn(module / "bin/openrgb");
    pid_t outside = spawn(tree.path("elsewhere/openrgb"));
    ASSERT_GT(inside, 0);
    ASSERT_GT(outside, 0);
    // Right after posix_spawn the child's exe link can still name the parent image until exec
    // completes; the search would then miss the inside process.
    ASSERT_TRUE(wait_until([&] {
        return fs::exists("/proc/" + std::to_string(inside) + "/exe") &&
               fs::read_symlink("/proc/" + std::to_string(inside) + "/exe").filename() == "openrgb";
    }));

    // The search reads a process tree that lists these two and nothing else of the machine.
    fs::create_directories(tree.path("proc"));
    // The fake proc root holds symlinks to only the two real /proc entries, so no other process on
    // the machine can be matched or ended.
    for (pid_t pid : {inside, outside})
        fs::create_directory_symlink("/proc/" + std::to_string(pid), tree.path("proc") / std::to_string(pid));
    platform::PidfdProcessCloser closer;
    auto ended = argb_module::stop_module_openrgb_processes(module, closer, tree.path("proc").string());
    EXPECT_EQ(ended, (std::vector<pid_t>{inside}));
    int status = 0;
    // Reaping the inside process and seeing it ended by a signal shows the closer really stopped
    // it; the outside one is then checked alive and killed so no child outlives the test.
    EXPECT_EQ(::waitpid(inside, &status, 0), inside);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(process_alive(outside));
    ::kill(outside, SIGKILL);
    ::waitpid(outside, &status, 0);
}

}  // namespace
}  // namespace halvex::test
