// The ZIP reader against archives made by 7-Zip and Info-ZIP at test time, and against
// hand-built archives for what those tools do not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "../platform/test_tree.hpp"
#include "zip_archive/entry_reader.hpp"
#include "zip_archive/zip_archive.hpp"
#include "zip_archive/zip_error.hpp"
#include "zip_builder.hpp"

namespace halvex::test {
namespace {

using zip_archive::EntryReader;
using zip_archive::ZipArchive;
using zip_archive::ZipError;

// Holds a read-only descriptor for the test's lifetime and closes it if the open worked; O_CLOEXEC
// keeps it out of child processes.
struct OpenArchive {
    explicit OpenArchive(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenArchive() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// Reads entry i in chunk-sized pieces until read returns 0. The default of 7777 is an odd size, so
// piece edges never line up with a power of two.
std::string read_entry(ZipArchive& a, std::size_t i, std::size_t chunk = 7777) {
    EntryReader r(a, i);
    std::string out;
    std::vector<unsigned char> buf(chunk);
    while (std::size_t n = r.read(buf.data(), buf.size())) out.append(reinterpret_cast<char*>(buf.data()), n);
    return out;
}

// Content that makes a 64 KiB-window encoder reach for what only Deflate64 has: matches
// more than 32 KiB back and runs far longer than 258 bytes.
std::string far_match_content() {
    // The 3000-byte block comes back after 45000 bytes of other content, farther than 32 KiB. A
    // 70000-byte run of z follows, then a 60000-byte copy of s from offset 1000, giving 231000
    // bytes in all.
    std::string block = sample_content(3000, 7);
    std::string s = sample_content(20000, 1) + block + sample_content(45000, 2) + block;
    s += std::string(70000, 'z');
    s += sample_content(30000, 3) + std::string(s.substr(1000, 60000));
    return s;
}

struct MethodCase {
    // When set, this is the value passed to 7zz as -mm=.
    const char* seven_zip_name;  // nullptr: built here with the library's encoder
    std::uint16_t code;
};

class EachMethod : public ::testing::TestWithParam<MethodCase> {};

// The same three files (big, a text under bin, and an empty file) are archived either by 7zz at
// -mx=9 or by build_zip with Zstandard. Every file entry must be one of them with identical
// content, folder entries such as bin are skipped, and exactly three files must be seen.
TEST_P(EachMethod, ContentIsByteIdenticalToItsSource) {
    TempTree tree;
    const auto& c = GetParam();
    const std::string big = far_match_content();
    const std::string text = sample_content(300000, 11);
    fs::path archive = tree.path("pkg.zip");
    if (c.seven_zip_name) {
        write_bytes(tree.path("src/big.bin"), big);
        write_bytes(tree.path("src/bin/text.txt"), text);
        write_bytes(tree.path("src/empty.txt"), "");
        ASSERT_TRUE(run_tool(tree.path("src"), {"7zz", "a", "-tzip", std::string("-mm=") + c.seven_zip_name, "-mx=9",
                                                archive.string(), "big.bin", "bin", "empty.txt"}));
    } else {
        write_bytes(archive, build_zip({RawEntry::zstd("big.bin", big), RawEntry::zstd("bin/text.txt", text),
                                        RawEntry::zstd("empty.txt", "")}));
    }
    OpenArchive f(archive);
    ZipArchive a = ZipArchive::open(f.fd);
    std::map<std::string, std::string> expected = {{"big.bin", big}, {"bin/text.txt", text}, {"empty.txt", ""}};
    int files = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& e = a.entry(i);
        if (e.is_folder()) continue;
        ASSERT_TRUE(expected.count(e.name)) << e.name;
        // Only entries with content must use the tested method; the empty file may be written with
        // another.
        if (e.uncompressed_size > 0) {
            EXPECT_EQ(e.method, c.code) << e.name;
        }
        std::string got = read_entry(a, i);
        EXPECT_EQ(got.size(), expected[e.name].size()) << e.name;
        // EXPECT_TRUE on == keeps a failure from printing two strings of hundreds of kilobytes.
        EXPECT_TRUE(got == expected[e.name]) << e.name;
        ++files;
    }
    EXPECT_EQ(files, 3);
}

// Test names come from the method code, for example method_93.
INSTANTIATE_TEST_SUITE_P(Methods, EachMethod,
                         ::testing::Values(MethodCase{"Copy", 0}, MethodCase{"Deflate", 8},
                                           MethodCase{"Deflate64", 9}, MethodCase{"BZip2", 12},
                                           MethodCase{"LZMA", 14}, MethodCase{nullptr, 93}, MethodCase{"XZ", 95},
                                           MethodCase{"PPMd", 98}),
                         [](const auto& info) { return "method_" + std::to_string(info.param.code); });

TEST(ZipReader, Deflate64ReadsInAnyPieceSize) {
    TempTree tree;
    const std::string big = far_match_content();
    write_bytes(tree.path("src/big.bin"), big);
    ASSERT_TRUE(run_tool(tree.path("src"), {"7zz", "a", "-tzip", "-mm=Deflate64", "-mx=9", "../d64.zip", "big.bin"}));
    OpenArchive f(tree.path("d64.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    // Piece sizes of 1, 3, 258, 64 KiB and 1 MiB must all give back the same bytes.
    for (std::size_t chunk : {1u, 3u, 258u, 65536u, 1u << 20}) EXPECT_TRUE(read_entry(a, 0, chunk) == big) << chunk;
}

// Without flag 0x0800, each name byte is mapped from code page 437 to UTF-8, one byte becoming two
// or three here. With the flag, the bytes pass through unchanged, so the second name's stored
// bytes equal the first name's result.
TEST(ZipReader, NamesAreUtf8WithTheFlagAndCodePage437Without) {
    TempTree tree;
    RawEntry cp437 = RawEntry::stored_file("\x81" "ber.txt", "a");
    RawEntry utf8 = RawEntry::stored_file("\xC3\xBC" "ber2.txt", "b");
    utf8.flags = 0x0800;
    RawEntry box = RawEntry::stored_file("\xC9\xCD\xBB", "c");  // box-drawing corners in code page 437
    write_bytes(tree.path("n.zip"), build_zip({cp437, utf8, box}));
    OpenArchive f(tree.path("n.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    EXPECT_EQ(a.entry(0).name, "\xC3\xBC" "ber.txt");
    EXPECT_EQ(a.entry(1).name, "\xC3\xBC" "ber2.txt");
    EXPECT_EQ(a.entry(2).name, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
}

TEST(ZipReader, Zip64RecordsFromInfoZip) {
    TempTree tree;
    const std::string text = sample_content(100000, 5);
    write_bytes(tree.path("src/a.txt"), text);
    write_bytes(tree.path("src/b.txt"), "second");
    // Info-ZIP's -fz forces ZIP64 records even though both files are small.
    ASSERT_TRUE(run_tool(tree.path("src"), {"zip", "-q", "-fz", "../z64.zip", "a.txt", "b.txt"}));
    OpenArchive f(tree.path("z64.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(read_entry(a, 0) == text);
    EXPECT_EQ(read_entry(a, 1), "second");
}

// Cutting 10 bytes breaks the 22-byte end record, and 30 bytes reach into the central directory.
// "PK" and the empty file are too short, and 4000 x bytes hold no end record at all.
TEST(ZipReader, RefusesWhatIsNoReadableArchive) {
    TempTree tree;
    const std::string whole = build_zip({RawEntry::deflated("a.txt", sample_content(5000, 1))});
    struct Case {
        const char* label;
        std::string bytes;
        const char* expect;
    } cases[] = {
        {"tail cut off", whole.substr(0, whole.size() - 10), "end of central directory record not found"},
        {"central directory cut off", whole.substr(0, whole.size() - 30), "end of central directory record not found"},
        {"too short", "PK", "file too short"},
        {"not a zip", std::string(4000, 'x'), "end of central directory record not found"},
        {"empty file", "", "file too short"},
    };
    for (const auto& c : cases) {
        write_bytes(tree.path("bad.zip"), c.bytes);
        OpenArchive f(tree.path("bad.zip"));
        // open must throw a ZipError whose message contains expect; returning normally counts as a
        // failure.
        try {
            ZipArchive::open(f.fd);
            ADD_FAILURE() << c.label << ": opened";
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.label << ": " << e.what();
        }
    }
}

// The archive opens, and entry 0 still reads, while each damaged entry fails only when entry(i) is
// asked for it. Flag bit 0 marks encryption, method 6 is not supported, and the last local header
// loses its signature.
TEST(ZipReader, EntriesThatCannotBeHad) {
    TempTree tree;
    RawEntry encrypted = RawEntry::stored_file("secret.txt", "x");
    encrypted.flags = 0x0001;
    RawEntry imploded = RawEntry::stored_file("old.txt", "x");
    imploded.method = 6;
    RawEntry good = RawEntry::stored_file("good.txt", "fine");
    std::string bytes = build_zip({good, encrypted, imploded, RawEntry::stored_file("late.txt", "y")});
    // The last entry's local header (its name comes 30 bytes after the signature) loses its signature.
    const auto late = bytes.find("late.txt");
    ASSERT_NE(late, std::string::npos);
    ASSERT_EQ(bytes.compare(late - 30, 4, std::string("PK\x03\x04", 4)), 0);
    bytes[late - 30] = 'Q';
    write_bytes(tree.path("e.zip"), bytes);
    OpenArchive f(tree.path("e.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    EXPECT_EQ(read_entry(a, 0), "fine");
    // Gives the error text from entry(i), or "no error" if it returns normally.
    auto message = [&](std::size_t i) {
        try {
            a.entry(i);
        } catch (const ZipError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(message(1).find("secret.txt is encrypted"), std::string::npos) << message(1);
    EXPECT_NE(message(2).find("compression method 6"), std::string::npos) << message(2);
    EXPECT_NE(message(3).find("damaged local header of entry late.txt"), std::string::npos) << message(3);
}

TEST(ZipReader, EncryptedEntriesFromInfoZip) {
    TempTree tree;
    write_bytes(tree.path("src/a.txt"), "secret");
    // -P pw makes Info-ZIP encrypt the entry with that password.
    ASSERT_TRUE(run_tool(tree.path("src"), {"zip", "-q", "-P", "pw", "../p.zip", "a.txt"}));
    OpenArchive f(tree.path("p.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    EXPECT_THROW(a.entry(0), ZipError);
}

TEST(ZipReader, ChecksumMismatchShowsOnlyAtTheEndOfTheContent) {
    TempTree tree;
    const std::string content = sample_content(200000, 3);
    RawEntry e = RawEntry::deflated("a.bin", content);
    // Flipping one bit of the CRC must still let all 200000 bytes be delivered, with the mismatch
    // thrown only at the end.
    e.crc ^= 1;
    write_bytes(tree.path("c.zip"), build_zip({e}));
    OpenArchive f(tree.path("c.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    EntryReader r(a, 0);
    std::vector<unsigned char> buf(4096);
    std::size_t got = 0;
    try {
        while (std::size_t n = r.read(buf.data(), buf.size())) got += n;
        ADD_FAILURE() << "no mismatch reported";
    } catch (const ZipError& err) {
        EXPECT_NE(std::string(err.what()).find("CRC-32 mismatch"), std::string::npos) << err.what();
    }
    EXPECT_EQ(got, content.size());
}

// Three damaged entries: Deflate data cut in half, Deflate data replaced by 0xFF bytes, and a
// Zstandard entry declaring 10 bytes more than it holds. Reading each must throw.
TEST(ZipReader, DamagedAndShortContent) {
    TempTree tree;
    const std::string content = sample_content(50000, 4);
    RawEntry cut = RawEntry::deflated("cut.bin", content);
    cut.stored.resize(cut.stored.size() / 2);
    RawEntry garbage = RawEntry::deflated("garbage.bin", content);
    garbage.stored = std::string(garbage.stored.size(), '\xFF');
    RawEntry short_zstd = RawEntry::zstd("short.bin", content);
    short_zstd.size = content.size() + 10;
    write_bytes(tree.path("d.zip"), build_zip({cut, garbage, short_zstd}));
    OpenArchive f(tree.path("d.zip"));
    ZipArchive a = ZipArchive::open(f.fd);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_THROW(read_entry(a, i), ZipError) << i;
}

// Zstandard frames of 128 MiB of zeros, repeated: gigabytes of content from a few kilobytes.
std::string zero_frames(int frames) {
    // 128 MiB of zeros at level 1 makes one small frame, and the copies are concatenated into a
    // single multi-frame stream.
    std::string frame = zstd_compress(std::string(128u << 20, '\0'), 1);
    std::string s;
    for (int i = 0; i < frames; ++i) s += frame;
    return s;
}

TEST(ZipReader, DecompressionBombsAreRefused) {
    TempTree tree;
    // 80 × 128 MiB = 10 GiB. liar declares 1000 bytes and must fail while being read, while honest
    // declares all 10737418240 bytes and must fail at entry(1) for its ratio. Both CRCs are 0
    // because neither is read to the end.
    const std::string ten_gib = zero_frames(80);
    RawEntry liar = RawEntry::make("liar.bin", 93, ten_gib, 0, 1000);  // claims 1 kB
    RawEntry honest = RawEntry::make("honest.bin", 93, ten_gib, 0, 80ull * (128u << 20));
    write_bytes(tree.path("b.zip"), build_zip({liar, honest}));
    OpenArchive f(tree.path("b.zip"));
    // Room for the 10 GiB in all, so that the entry's own expansion check is what refuses it.
    zip_archive::ZipLimits roomy;
    // 1 << 40 bytes is far above the default 1073741824 that the later tests show.
    roomy.max_total_bytes = 1ull << 40;
    ZipArchive a = ZipArchive::open(f.fd, roomy);
    try {
        read_entry(a, 0, 1 << 16);
        ADD_FAILURE() << "the lying entry was read";
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find("holds more than its declared 1000 bytes"), std::string::npos) << e.what();
    }
    try {
        a.entry(1);
        ADD_FAILURE() << "the 10 GiB entry was accepted";
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find("beyond 1000:1"), std::string::npos) << e.what();
    }
}

// Returns the open error's text, or "" when the archive opens.
std::string open_error(const fs::path& p, const zip_archive::ZipLimits& limits) {
    OpenArchive f(p);
    try {
        ZipArchive::open(f.fd, limits);
    } catch (const ZipError& e) {
        return e.what();
    }
    return "";
}

// Five entries that each declare 1 GiB (within the per-entry expansion check) over stored
// bytes that are one entry's: every central record names the first local header, or each
// next entry starts inside the data of the one before.
TEST(ZipReader, EntriesSharingStoredDataAreRefused) {
    TempTree tree;
    // 4 MiB of zeros deflates to a few kilobytes, and each of the five entries declares 1 GiB over
    // it.
    const std::string chunk = deflate_raw(std::string(4u << 20, '\0'));
    std::vector<RawEntry> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(RawEntry::make("part" + std::to_string(i) + ".bin", 8, chunk, 0, 1ull << 30));
    const std::string apart = build_zip(five);
    const auto fields = central_offset_fields(apart);
    ASSERT_EQ(fields.size(), 5u);

    std::string one_header = apart;
    for (auto at : fields) set32_at(one_header, at, 0);
    std::string quoted = apart;
    // Entry i is pointed at 39 + 100*i: past the 30-byte local header and the 9-byte name
    // "part0.bin", then 100*i bytes into entry 0's data. Entry 1 gets 139 and entry 4 gets 439.
    for (std::size_t i = 1; i < fields.size(); ++i) set32_at(quoted, fields[i], static_cast<std::uint32_t>(30 + 9 + 100 * i));

    zip_archive::ZipLimits roomy;  // the archive-wide size limit is not what is tested here
    roomy.max_total_bytes = 1ull << 40;
    write_bytes(tree.path("apart.zip"), apart);
    // The unaltered archive, with its entries stored apart, opens under the same limits.
    EXPECT_EQ(open_error(tree.path("apart.zip"), roomy), "");
    for (const auto& [label, bytes] : {std::pair{"one header", one_header}, std::pair{"quoted", quoted}}) {
        write_bytes(tree.path("bomb.zip"), bytes);
        EXPECT_NE(open_error(tree.path("bomb.zip"), roomy).find("share stored data; refused"), std::string::npos)
            << label << ": " << open_error(tree.path("bomb.zip"), roomy);
        // With the default limits the 5 GiB it declares in all refuse it first.
        EXPECT_NE(open_error(tree.path("bomb.zip"), {}).find("more than the limit of 1073741824 bytes in all"),
                  std::string::npos)
            << label;
    }
}

// Deflate64 from 7-Zip expands zeros thousands of times; what bounds an archive of many such
// entries is the sum of the sizes they declare, and the number of entries.
TEST(ZipReader, ArchiveWideEntryCountAndSizeLimits) {
    // Four 4 MiB files of zeros must give an archive under 4% of their 16 MiB.
    TempTree tree;
    constexpr std::uint64_t kFile = 4u << 20;
    for (int i = 0; i < 4; ++i) write_bytes(tree.path("src/zeros" + std::to_string(i)), std::string(kFile, '\0'));
    ASSERT_TRUE(run_tool(tree.path("src"), {"7zz", "a", "-tzip", "-mm=Deflate64", "../d64.zip", "zeros0", "zeros1",
                                            "zeros2", "zeros3"}));
    ASSERT_LT(fs::file_size(tree.path("d64.zip")), 4 * kFile / 100);

    struct Case {
        std::uint64_t max_entries, max_total;
        const char* expect;  // "" when the archive opens
    } cases[] = {
        {4, 4 * kFile, ""},
        {3, 4 * kFile, "the archive holds 4 entries, more than the limit of 3; refused"},
        {4, 4 * kFile - 1, "the archive's entries declare more than the limit of 16777215 bytes in all; refused"},
        {0, 0, "the archive holds 4 entries, more than the limit of 0; refused"},
    };
    for (const auto& c : cases) {
        zip_archive::ZipLimits limits;
        limits.max_entries = c.max_entries;
        limits.max_total_bytes = c.max_total;
        EXPECT_EQ(open_error(tree.path("d64.zip"), limits), c.expect) << c.max_entries << " " << c.max_total;
    }
    zip_archive::ZipLimits exact;
    exact.max_entries = 4;
    exact.max_total_bytes = 4 * kFile;
    OpenArchive f(tree.path("d64.zip"));
    ZipArchive a = ZipArchive::open(f.fd, exact);
    // At the exact limits, all four entries read back as 4 MiB of zeros each.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(read_entry(a, i, 1 << 16), std::string(kFile, '\0'));
}

}  // namespace
}  // namespace halvex::test
