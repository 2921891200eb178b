// Unpacking the module package: names, folders, the in-use and copy-failure rules, whole
// replacement of earlier files, modes, links and decompression bombs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../platform/test_tree.hpp"
#include "../zip_archive/zip_builder.hpp"
#include "argb_module/extract_module_zip.hpp"

namespace halvex::test {
namespace {

using argb_module::extract_module_zip;
using argb_module::ExtractOptions;

// Runs the unpacker with a log hook that keeps every line in `lines`, so a test can check both the
// returned error (nullopt on success) and what was logged; the lines pile up across calls on the
// same object.
struct Unpack {
    std::vector<std::string> lines;
    ExtractOptions options;
    Unpack() {
        options.log = [this](std::string_view l) { lines.emplace_back(l); };
    }
    std::optional<std::string> run(const fs::path& archive, const fs::path& target) {
        return extract_module_zip(archive, target, options);
    }
};

// Lists every entry below root as a sorted relative path, with a trailing slash on folders so that
// an empty folder still shows; gives an empty list when root does not exist, e.g. a target the
// unpacker never made.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ExtractModuleZip, UnsafeNamesAreSkippedAndTheRestWritten) {
    TempTree tree;
    std::vector<RawEntry> entries;
    // Each of these names must be dropped without a log line: parent steps, absolute and
    // drive-letter paths in either slash style, an embedded NUL (built with an explicit length of
    // 3 so the zero byte stays in the string), a share path, and a path that climbs out after one
    // step in.
    for (const std::string& bad : std::vector<std::string>{"../x", "/x", "C:\\x", "C:x", "..\\x", std::string("a\0b", 3), "\\\\server\\share\\x",
                            "a/../../x", "c:/x"})
        entries.push_back(RawEntry::stored_file(bad, "bad"));
    // A name that stays inside the target once its dot steps are resolved is written under the
    // resolved name: this one lands as openrgb at the top.
    entries.push_back(RawEntry::stored_file("bin/../openrgb", "top"));
    // Resolves to a/c.txt; the b folder it passed through is not left behind, as the listing below
    // shows.
    entries.push_back(RawEntry::stored_file("a/./b/../c.txt", "c"));
    // A backslash is taken as a folder separator, giving win/style.txt.
    entries.push_back(RawEntry::stored_file("win\\style.txt", "w"));
    write_bytes(tree.path("pkg.zip"), build_zip(entries));
    Unpack u;
    EXPECT_EQ(u.run(tree.path("pkg.zip"), tree.path("out/module")), std::nullopt);
    EXPECT_EQ(files_below(tree.path("out")),
              (std::vector<std::string>{"module/", "module/a/", "module/a/c.txt", "module/openrgb", "module/win/",
                                        "module/win/style.txt"}));
    EXPECT_EQ(read_bytes(tree.path("out/module/openrgb")), "top");
    // None of the bad names escaped to the tree's root either.
    EXPECT_FALSE(fs::exists(tree.path("x")));
    EXPECT_TRUE(u.lines.empty());
}

// Uses an archive made by the system zip tool, with its folder entries and a 40000-byte file; the
// empty folder must exist after unpacking even though it holds no file.
TEST(ExtractModuleZip, FoldersAndFilesInTheArchivesOrder) {
    TempTree tree;
    write_bytes(tree.path("src/openrgb"), "ELF");
    write_bytes(tree.path("src/plugins/a/b/p.so"), sample_content(40000, 1));
    fs::create_directories(tree.path("src/empty_folder"));
    // Runs in src and writes the archive one level up, at the tree's root.
    ASSERT_TRUE(run_tool(tree.path("src"), {"zip", "-q", "-r", "../pkg.zip", "openrgb", "plugins", "empty_folder"}));
    Unpack u;
    EXPECT_EQ(u.run(tree.path("pkg.zip"), tree.path("mod")), std::nullopt);
    EXPECT_EQ(read_bytes(tree.path("mod/openrgb")), "ELF");
    EXPECT_TRUE(read_bytes(tree.path("mod/plugins/a/b/p.so")) == sample_content(40000, 1));
    EXPECT_TRUE(fs::is_directory(tree.path("mod/empty_folder")));
}

TEST(ExtractModuleZip, ArchiveLevelFailures) {
    TempTree tree;
    // An archive with no entries succeeds and still creates the target with all its missing
    // parents.
    write_bytes(tree.path("empty.zip"), build_zip({}));
    Unpack u;
    EXPECT_EQ(u.run(tree.path("empty.zip"), tree.path("a/b/target")), std::nullopt);
    EXPECT_TRUE(fs::is_directory(tree.path("a/b/target")));
    EXPECT_TRUE(files_below(tree.path("a/b/target")).empty());

    // The system's error text follows the prefix, and nothing is created at the target when the
    // archive cannot be opened.
    EXPECT_EQ(u.run(tree.path("missing.zip"), tree.path("t2")), "Cannot open zip file: No such file or directory");
    EXPECT_FALSE(fs::exists(tree.path("t2")));

    std::string whole = build_zip({RawEntry::deflated("a.txt", sample_content(5000, 1))});
    // Dropping the last 12 bytes leaves a file that opens but does not parse; the error must carry
    // a detail after its prefix, and again no target folder is made.
    write_bytes(tree.path("cut.zip"), whole.substr(0, whole.size() - 12));
    auto r = u.run(tree.path("cut.zip"), tree.path("t3"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("Invalid zip archive: ", 0), 0u) << *r;
    EXPECT_GT(r->size(), std::string("Invalid zip archive: ").size());
    EXPECT_FALSE(fs::exists(tree.path("t3")));
}

TEST(ExtractModuleZip, EncryptedEntryEndsTheUnpackAfterTheEarlierEntries) {
    TempTree tree;
    RawEntry secret = RawEntry::stored_file("secret.bin", "s");
    // Flag value 1 is what the unpacker must report as encrypted; the entry before it is already
    // on disk and the one after is never reached.
    secret.flags = 1;
    write_bytes(tree.path("p.zip"), build_zip({RawEntry::stored_file("first.txt", "1"), secret,
                                               RawEntry::stored_file("after.txt", "2")}));
    Unpack u;
    auto r = u.run(tree.path("p.zip"), tree.path("t"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("Zip entry error: ", 0), 0u) << *r;
    EXPECT_NE(r->find("encrypted"), std::string::npos) << *r;
    EXPECT_EQ(files_below(tree.path("t")), (std::vector<std::string>{"first.txt"}));
}

TEST(ExtractModuleZip, ChecksumMismatchKeepsTheEarlierFileWhole) {
    TempTree tree;
    const std::string fresh = sample_content(100000, 9);
    RawEntry damaged = RawEntry::deflated("bin/openrgb", fresh);
    // One flipped bit makes the stored checksum disagree with the 100000 bytes of data.
    damaged.crc ^= 0x10;
    write_bytes(tree.path("p.zip"), build_zip({damaged, RawEntry::stored_file("next.txt", "goes on")}));
    // A non-empty earlier file at the entry's path turns the failure into one warning line, and
    // the unpack goes on with next.txt.
    write_bytes(tree.path("t/bin/openrgb"), "old but whole");
    Unpack u;
    EXPECT_EQ(u.run(tree.path("p.zip"), tree.path("t")), std::nullopt);
    EXPECT_EQ(read_bytes(tree.path("t/bin/openrgb")), "old but whole");
    EXPECT_EQ(read_bytes(tree.path("t/next.txt")), "goes on");
    ASSERT_EQ(u.lines.size(), 1u);
    const std::string prefix =
        "[ARGB Module] Warning: Failed to copy to " + tree.path("t/bin/openrgb").string() + ", retaining existing file: ";
    EXPECT_EQ(u.lines[0].rfind(prefix, 0), 0u) << u.lines[0];
    EXPECT_NE(u.lines[0].find("CRC-32 mismatch"), std::string::npos) << u.lines[0];
    // No half-written or temporary file is left beside the kept one.
    EXPECT_EQ(files_below(tree.path("t")), (std::vector<std::string>{"bin/", "bin/openrgb", "next.txt"}));
}

TEST(ExtractModuleZip, ChecksumMismatchWithNoEarlierFileEndsTheUnpack) {
    TempTree tree;
    RawEntry damaged = RawEntry::deflated("lib/a.so", sample_content(1000, 2));
    damaged.crc ^= 1;
    write_bytes(tree.path("p.zip"), build_zip({RawEntry::stored_file("first.txt", "1"), damaged,
                                               RawEntry::stored_file("never.txt", "2")}));
    Unpack u;
    auto r = u.run(tree.path("p.zip"), tree.path("t"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("Cannot copy zip content to " + tree.path("t/lib/a.so").string() + ": CRC-32 mismatch", 0), 0u)
        << *r;
    // The lib folder made for the failed entry stays, but neither its file nor any later entry is
    // written.
    EXPECT_EQ(files_below(tree.path("t")), (std::vector<std::string>{"first.txt", "lib/"}));
}


TEST(ExtractModuleZip, FileInUseIsKeptWhenItHasContent) {
    TempTree tree;
    write_bytes(tree.path("p.zip"), build_zip({RawEntry::stored_file("openrgb", "new binary"),
                                               RawEntry::stored_file("other.txt", "written")}));
    write_bytes(tree.path("t/openrgb"), "running binary");
    Unpack u;
    // Replaces the output open: openrgb reports ETXTBSY as a running executable would, every other
    // path goes to the platform's open.
    u.options.open_output = [](const fs::path& p, unsigned mode) -> platform::ReplacementOpen {
        if (p.filename() == "openrgb") return {nullptr, ETXTBSY};
        return platform::open_replacement_file(p, mode);
    };
    EXPECT_EQ(u.run(tree.path("p.zip"), tree.path("t")), std::nullopt);
    EXPECT_EQ(read_bytes(tree.path("t/openrgb")), "running binary");
    EXPECT_EQ(read_bytes(tree.path("t/other.txt")), "written");
    EXPECT_EQ(u.lines, (std::vector<std::string>{"[ARGB Module] File " + tree.path("t/openrgb").string() +
                                                 " is in use by another process. Retaining existing valid file."}));

    // Empty or missing at that path: the unpack ends.
    write_bytes(tree.path("t/openrgb"), "");
    // The error text is the prefix plus the system's message for ETXTBSY; the log still holds the
    // single line from the first run.
    auto r = u.run(tree.path("p.zip"), tree.path("t"));
    EXPECT_EQ(r, "Cannot write output file " + tree.path("t/openrgb").string() + ": Text file busy");
}

TEST(ExtractModuleZip, RenameRefusedIsTheSameAsInUse) {
    TempTree tree;
    // An entry named bin meets an existing folder bin that has content; the write is refused with
    // an error and the folder and its subfolder stay as they were.
    write_bytes(tree.path("p.zip"), build_zip({RawEntry::stored_file("bin", "a file where a folder stands")}));
    fs::create_directories(tree.path("t/bin/inner"));
    Unpack u;
    auto r = u.run(tree.path("p.zip"), tree.path("t"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("Cannot write output file " + tree.path("t/bin").string() + ": ", 0), 0u) << *r;
    EXPECT_TRUE(fs::is_directory(tree.path("t/bin/inner")));
    EXPECT_EQ(files_below(tree.path("t")), (std::vector<std::string>{"bin/", "bin/inner/"}));
}

TEST(ExtractModuleZip, ModesAreKeptOnlyAs0755Or0644AndLinksAreNeverMade) {
    TempTree tree;
    // Takes the entry by value and returns the changed copy, so factory results can be passed
    // straight in.
    auto with_mode = [](RawEntry e, std::uint32_t mode) {
        e.unix_mode = mode;
        return e;
    };
    // Modes carry the file type bits too: 0100000 marks a regular file and 0120000 a symbolic
    // link.
    write_bytes(tree.path("p.zip"),
                build_zip({with_mode(RawEntry::stored_file("openrgb", "x"), 0104775),  // setuid, group-writable
                           with_mode(RawEntry::stored_file("data.txt", "d"), 0100666),
                           with_mode(RawEntry::stored_file("private.txt", "p"), 0100600),
                           with_mode(RawEntry::stored_file("link", "/etc/passwd"), 0120777),
                           RawEntry::stored_file("dos.txt", "no unix mode")}));
    Unpack u;
    EXPECT_EQ(u.run(tree.path("p.zip"), tree.path("t")), std::nullopt);
    // lstat, so a link would report its own mode rather than its target's; the mask keeps the
    // permission, setuid, setgid and sticky bits.
    auto mode = [&](const char* name) {
        struct stat st {};
        ::lstat(tree.path(std::string("t/") + name).c_str(), &st);
        return st.st_mode & 07777;
    };
    // The setuid, group-writable executable comes out as 0755; the other three, including the
    // narrower 0600 and the entry with no Unix mode, as 0644.
    EXPECT_EQ(mode("openrgb"), 0755u);
    EXPECT_EQ(mode("data.txt"), 0644u);
    EXPECT_EQ(mode("private.txt"), 0644u);
    EXPECT_EQ(mode("dos.txt"), 0644u);
    // symlink_status, so that even a dangling link would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("t/link"))));
    EXPECT_EQ(files_below(tree.path("t")),
              (std::vector<std::string>{"data.txt", "dos.txt", "openrgb", "private.txt"}));
    // The link passed over is named in the log.
    EXPECT_EQ(u.lines, (std::vector<std::string>{"[ARGB Module] The package's link is a symbolic link and is not unpacked"}));
}

TEST(ExtractModuleZip, ReplacesEarlierFilesWhole) {
    TempTree tree;
    // 600000 new bytes over 900000 old ones: the whole-content check below fails if the old tail
    // survives.
    const std::string fresh = sample_content(600000, 4);
    write_bytes(tree.path("p.zip"), build_zip({RawEntry::deflated("openrgb", fresh)}));
    write_bytes(tree.path("t/openrgb"), std::string(900000, 'o'));
    // A link to a file that does not exist; unpacking over it must replace the link itself and not
    // create its target.
    fs::create_symlink(tree.path("elsewhere.txt"), tree.path("t/link.txt"));
    write_bytes(tree.path("p2.zip"), build_zip({RawEntry::stored_file("link.txt", "in place of the link")}));
    Unpack u;
    EXPECT_EQ(u.run(tree.path("p.zip"), tree.path("t")), std::nullopt);
    EXPECT_TRUE(read_bytes(tree.path("t/openrgb")) == fresh);
    EXPECT_EQ(u.run(tree.path("p2.zip"), tree.path("t")), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(tree.path("t/link.txt")));
    EXPECT_FALSE(fs::exists(tree.path("elsewhere.txt")));
    EXPECT_EQ(files_below(tree.path("t")), (std::vector<std::string>{"link.txt", "openrgb"}));
}

TEST(ExtractModuleZip, DecompressionBombIsRefusedNotWritten) {
    TempTree tree;
    // Each frame expands to 128 MiB of zeros; 80 frames make 80 × 134217728 = 10737418240 bytes,
    // while the archive itself stays small.
    std::string frame = zstd_compress(std::string(128u << 20, '\0'), 1);
    std::string ten_gib;
    for (int i = 0; i < 80; ++i) ten_gib += frame;
    // The last argument is the size the entry declares: 1000 here, so the data outgrows its
    // declaration and the unpacker stops with an error naming that size.
    write_bytes(tree.path("liar.zip"), build_zip({RawEntry::make("bomb.bin", 93, ten_gib, 0, 1000)}));
    // Declares its true 10737418240 bytes, which the archive-wide total of 1073741824 refuses
    // before any entry is read.
    write_bytes(tree.path("honest.zip"), build_zip({RawEntry::make("bomb.bin", 93, ten_gib, 0, 80ull * (128u << 20))}));
    Unpack u;
    auto r = u.run(tree.path("liar.zip"), tree.path("t"));
    EXPECT_EQ(r, "Cannot copy zip content to " + tree.path("t/bomb.bin").string() +
                     ": entry bomb.bin holds more than its declared 1000 bytes; refused");
    // The default limits refuse its 10 GiB before any entry is had; with room for it in all,
    // the entry's own expansion check refuses it.
    r = u.run(tree.path("honest.zip"), tree.path("t"));
    EXPECT_EQ(r, "Invalid zip archive: the archive's entries declare more than the limit of 1073741824 bytes in all; "
                 "refused");
    // Raising the total to 1 TiB lets the archive through to the per-entry check, which still
    // refuses it; no file is left in t after any of the three runs.
    u.options.limits.max_total_bytes = 1ull << 40;
    r = u.run(tree.path("honest.zip"), tree.path("t"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("Zip entry error: entry bomb.bin declares 10737418240 bytes", 0), 0u) << *r;
    EXPECT_TRUE(files_below(tree.path("t")).empty());
}

}  // namespace
}  // namespace halvex::test
