// The folder of the instance socket: this user's alone, or none.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/private_runtime_folder.hpp"
#include "test_tree.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Gives the permission bits (07777 keeps the setuid, setgid and sticky bits with rwx) of the entry
// itself, since lstat does not follow a link. It gives 0 when the entry cannot be stat'ed, so a
// missing folder fails any mode check.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// Each case gets its own root with runtime and tmp folders, an optional prepare step and an
// environment map. A non-empty folder must come back as a real 0700 directory at root/folder. An
// empty folder means the answer must be a reason string that contains refusal.
TEST(PrivateRuntimeFolder, IsMadeForThisUserAloneAndNeverTakenFromAnother) {
    TempTree tree;
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* what;
        std::function<void(const fs::path& runtime, const fs::path& tmp)> prepare;
        std::map<std::string, std::string> env;  // "runtime" and "tmp" stand for the case's folders
        std::string folder;                       // the folder answered, under the case's root; empty: none
        std::string refusal;                      // a part of the reason when there is none
    } cases[] = {
        {"the runtime folder", nullptr, {{"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}}, "runtime/halvex", ""},
        {"ours, open to others: closed first",
         [](const fs::path& runtime, const fs::path&) {
             // A folder of this user that is already there but open to all: the case expects it
             // kept and closed to 0700, not refused.
             fs::create_directory(runtime / "halvex");
             ::chmod((runtime / "halvex").c_str(), 0777);
         },
         {{"XDG_RUNTIME_DIR", "runtime"}}, "runtime/halvex", ""},
        {"a link in its place",
         [](const fs::path& runtime, const fs::path& tmp) { fs::create_directory_symlink(tmp, runtime / "halvex"); },
         {{"XDG_RUNTIME_DIR", "runtime"}}, "", "is not a folder"},
        {"a file in its place", [](const fs::path& runtime, const fs::path&) { std::ofstream(runtime / "halvex"); },
         {{"XDG_RUNTIME_DIR", "runtime"}}, "", "is not a folder"},
        {"no runtime folder: the temporary folder", nullptr, {{"TMPDIR", "tmp"}}, "tmp/halvex-" + uid, ""},
        {"a runtime folder others may write to: the temporary folder",
         [](const fs::path& runtime, const fs::path&) { ::chmod(runtime.c_str(), 0777); },
         {{"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}}, "tmp/halvex-" + uid, ""},
        {"a shared temporary folder with the sticky bit",
         [](const fs::path&, const fs::path& tmp) { ::chmod(tmp.c_str(), 01777); }, {{"TMPDIR", "tmp"}},
         "tmp/halvex-" + uid, ""},
        {"a shared temporary folder without it", [](const fs::path&, const fs::path& tmp) { ::chmod(tmp.c_str(), 0777); },
         {{"TMPDIR", "tmp"}}, "", "may be changed by other users"},
        {"a relative runtime folder and a missing temporary one", nullptr,
         {{"XDG_RUNTIME_DIR", "relative/path"}, {"TMPDIR", "missing"}}, "", "not an absolute path"},
    };
    // n numbers the cases (case1, case2, ...), so each one works under a fresh root and sees
    // nothing from an earlier case.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = tree.path("case" + std::to_string(++n));
        const fs::path runtime = root / "runtime", tmp = root / "tmp";
        // Both folders start at 0700, so only what prepare changes sets a case apart; for example,
        // the sticky-bit case turns tmp into 01777.
        fs::create_directories(runtime);
        fs::create_directories(tmp);
        ::chmod(runtime.c_str(), 0700);
        ::chmod(tmp.c_str(), 0700);
        if (c.prepare) c.prepare(runtime, tmp);
        // A name missing from the map gives nullopt, as an unset variable would. Values become
        // absolute paths under root, except the literal relative/path, which is passed as is so
        // that the relative case really is relative.
        const platform::EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second == "relative/path" ? it->second : (root / it->second).string();
        };
        const auto got = platform::private_runtime_folder("halvex", env);
        // An empty expected folder means a refusal: the variant must hold the reason string, and
        // the reason must contain the case's refusal text.
        if (c.folder.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_NE(std::get<std::string>(got).find(c.refusal), std::string::npos) << std::get<std::string>(got);
            continue;
        }
        // The streamed get<std::string> is only evaluated when the assertion fails, that is, when
        // got holds the reason, so it prints why no folder came back.
        ASSERT_TRUE(std::holds_alternative<fs::path>(got)) << std::get<std::string>(got);
        EXPECT_EQ(std::get<fs::path>(got), root / c.folder);
        // symlink_status keeps a link to a folder from passing as a folder. The exact 0700 check
        // also covers the case that started at 0777.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / c.folder)));
        EXPECT_EQ(mode_of(root / c.folder), 0700u);
    }
}

// Only where the test runs as root can a folder of another user be made.
TEST(PrivateRuntimeFolder, AFolderOfAnotherUserIsNeverUsed) {
    // Giving a folder to another owner with chown needs root, so the test is skipped for any other
    // effective uid.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    TempTree tree;
    const fs::path tmp = tree.path("tmp");
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    // This is the name the temporary-folder fallback uses for this uid, made ahead of time as a
    // folder open to all.
    const fs::path squatted = tmp / ("halvex-" + std::to_string(::geteuid()));
    fs::create_directory(squatted);
    ::chmod(squatted.c_str(), 0777);
    // Owner and group 65534, so the folder belongs to a uid other than this process's.
    ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    // Only TMPDIR is set, so the lookup has to fall back to the temporary folder and meets the
    // squatted name.
    const auto got = platform::private_runtime_folder("halvex", [&](const std::string& name) -> std::optional<std::string> {
        if (name == "TMPDIR") return tmp.string();
        return std::nullopt;
    });
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_NE(std::get<std::string>(got).find("belongs to another user"), std::string::npos) << std::get<std::string>(got);
    // The mode is still 0777, so the refusal must not chmod a folder it does not own.
    EXPECT_EQ(mode_of(squatted), 0777u) << "another user's folder is left as it is";
}
