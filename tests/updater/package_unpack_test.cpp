// Unpacking update packages: only plain files and folders, only inside the new folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../platform/test_tree.hpp"
#include "tar_maker.hpp"
#include "updater/package_unpack.hpp"

using namespace halvex;
using halvex::test::TarEntry;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

using K = TarEntry::Kind;

// checked_entry_name turns a tar entry name into a relative path, or returns nullopt when the name
// is not allowed.
TEST(PackageUnpack, EntryNamesAreCheckedAndNormalised) {
    struct Case {
        const char* raw;
        std::optional<std::string> checked;
    };
    const Case cases[] = {
        {"bin/halvex", "bin/halvex"},
        {"./bin/halvex", "bin/halvex"},
        {"bin//halvex", "bin/halvex"},
        {"bin/./halvex", "bin/halvex"},
        {"bin/", "bin"},
        {"./", ""},
        {".", ""},
        {"..", std::nullopt},
        {"../halvex", std::nullopt},
        {"bin/../../halvex", std::nullopt},
        {"bin/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"", std::nullopt},
        {"...", "..."},
        {"a..b/c", "a..b/c"},
    };
    // "./" and "." map to the empty path, meaning the target folder itself. Any ".." part, a
    // leading /, or an empty name is refused, while names that merely contain dots are kept.
    for (const auto& c : cases) EXPECT_EQ(updater::checked_entry_name(c.raw), c.checked) << c.raw;
    // A single 300-character name is refused.
    EXPECT_FALSE(updater::checked_entry_name(std::string(300, 'a')));
}

TEST(PackageUnpack, PlainFilesAndFoldersLandWithTheirExecutableBits) {
    TempTree tree;
    const std::string pkg = tree.path("p.tar.gz").string();
    // Modes show the rule: 04755 lands as 0755 with the set-user-id bit dropped, and 0666 lands as
    // 0644.
    ASSERT_TRUE(test::make_tar_gz(pkg, {{K::folder, "./", "", 0755},
                                        {K::folder, "./bin", "", 0755},
                                        {K::file, "./bin/halvex", "#!/bin/sh\n", 04755},
                                        {K::file, "share/halvex/readme.txt", "hello", 0666},
                                        {K::file, "empty", "", 0644}}));
    // The target folder has to exist before unpacking.
    fs::create_directories(tree.path("out"));
    auto err = updater::unpack_package(pkg, tree.path("out"));
    // An empty optional means success. Otherwise it holds the error text.
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(test::read_text(tree.path("out/bin/halvex")), "#!/bin/sh\n");
    EXPECT_EQ(test::read_text(tree.path("out/share/halvex/readme.txt")), "hello");
    EXPECT_TRUE(fs::is_regular_file(tree.path("out/empty")));
    struct stat st {};
    ASSERT_EQ(::stat(tree.path("out/bin/halvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bits
    ASSERT_EQ(::stat(tree.path("out/share/halvex/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // not writable by others
}

// Each hostile archive must fail with a reason containing the given phrase, and no file may be
// created outside the target folder.
TEST(PackageUnpack, HostilePackagesAreRefusedAndNothingLandsOutside) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"climbs out", {{K::file, "../escaped", "x"}}, "outside its folder"},
        {"climbs out deeper", {{K::folder, "bin", "", 0755}, {K::file, "bin/../../escaped", "x", 0644}}, "outside its folder"},
        {"absolute", {{K::file, "/tmp/halvex-absolute-escape", "x"}}, "outside its folder"},
        {"symbolic link", {{K::symlink, "bin", "/etc"}, {K::file, "bin/passwd", "x"}}, "link or special file"},
        {"hard link", {{K::file, "a", "x"}, {K::hardlink, "b", "a"}}, "link or special file"},
        {"fifo", {{K::fifo, "pipe", "", 0644}}, "link or special file"},
        {"same file twice", {{K::file, "a", "x"}, {K::file, "a", "y"}}, "twice"},
        {"file then folder of that name", {{K::file, "a", "x"}, {K::file, "a/b", "y"}}, "both as a file and as a folder"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh tree, so an earlier case's files cannot hide a later failure.
        TempTree tree;
        const std::string pkg = tree.path("p.tar.gz").string();
        ASSERT_TRUE(test::make_tar_gz(pkg, c.entries)) << c.name;
        // Unpacking into out/inner means one .. step would land at out/escaped and two would land
        // at the tree root. Both places are checked below.
        fs::create_directories(tree.path("out/inner"));
        auto err = updater::unpack_package(pkg, tree.path("out/inner"));
        ASSERT_TRUE(err) << c.name;
        EXPECT_NE(err->find(c.error_part), std::string::npos) << c.name << ": " << *err;
        EXPECT_FALSE(fs::exists(tree.path("out/escaped"))) << c.name;
        EXPECT_FALSE(fs::exists(tree.path("escaped"))) << c.name;
        // The absolute-path case would write here, so its absence is checked after every case.
        EXPECT_FALSE(fs::exists("/tmp/halvex-absolute-escape")) << c.name;
    }
}

TEST(PackageUnpack, DamagedAndForeignFilesAreRefused) {
    TempTree tree;
    fs::create_directories(tree.path("out"));
    // Plain text with no gzip or tar structure must be refused.
    tree.write("plain.txt", "not an archive at all");
    auto err = updater::unpack_package(tree.path("plain.txt"), tree.path("out"));
    ASSERT_TRUE(err);

    const std::string pkg = tree.path("p.tar.gz").string();
    ASSERT_TRUE(test::make_tar_gz(pkg, {{K::file, "big", std::string(200000, 'z')}}));
    std::string bytes = test::read_text(pkg);
    // Keeping only the first half of the gzip file gives a truncated stream, which must also be
    // refused.
    tree.write("cut.tar.gz", bytes.substr(0, bytes.size() / 2));
    err = updater::unpack_package(tree.path("cut.tar.gz"), tree.path("out"));
    EXPECT_TRUE(err);

    fs::create_directories(tree.path("out2"));
    updater::UnpackLimits limits;
    // The archive holds 200000 bytes once unpacked, far above this 1000-byte limit, so it stops
    // with a size-limit error.
    limits.max_total_bytes = 1000;
    err = updater::unpack_package(pkg, tree.path("out2"), limits);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("size limit"), std::string::npos) << *err;
}

}  // namespace
