// The lighting module installer's runs: local archives, downloads over loopback HTTPS,
// verification, failures and the exact events the page receives.
#include <gtest/gtest.h>

#include <elf.h>

#include <functional>
#include <future>
#include <thread>

#include "../platform/own_program_head.hpp"
#include "installer_rig.hpp"

namespace halvex::test {
namespace {

using argb_module::DOWNLOAD_FAILED_TEXT;
using argb_module::MODULE_PACKAGE_NOMINAL_BYTES;
// N is the nominal package size; the fixed events before and after the copy report progress
// against it rather than against the real size.
constexpr std::uint64_t N = MODULE_PACKAGE_NOMINAL_BYTES;
// Request path the loopback peer serves the package at in the download tests.
const std::string kPackagePath = "/brimsen/halvex-argb-module-v0.5.9.zip";

// The three events every successful run ends with, in this order; the extracting message embeds
// module_dir, so the list is built per rig.
std::vector<argb_module::ArgbDownloadProgress> closing_events(const fs::path& module_dir) {
    return {progress("verifying", "Verifying SHA-256 package checksum...", N, N, 100.0f, 0.0f),
            progress("extracting", "Unpacking ARGB hardware modules into " + module_dir.string() + "...", N, N, 100.0f,
                     0.0f),
            progress("completed", "ARGB lighting controller module successfully installed and activated!", N, N,
                     100.0f, 0.0f)};
}

// First event of every run, sent before any local archive or source is tried.
const argb_module::ArgbDownloadProgress kStart =
    progress("downloading", "Initializing ARGB Lighting Module download...", 0, N, 0.0f, 0.0f);
// Sent once per download source tried, whatever that source's outcome; three sources give three of
// these in EverySourceFailing.
const argb_module::ArgbDownloadProgress kAttempt =
    progress("downloading", "Fetching ARGB package from server...", 500000, N, 5.0f, 2.5f);

TEST(ModuleInstaller, LocalArchiveOfOneByteOverTheFloorIsCopiedWithTheExactEvents) {
    InstallerRig rig;
    // 1000001 bytes is the smallest size above the 1000000-byte floor.
    const std::string pkg = module_package(1000001);
    rig.local_package("halvex-argb-module.zip", pkg);
    // local_package pins the archive's digest by default, appending it to pinned_sha256, so back()
    // is the digest the log line must show.
    const std::string digest = rig.trust.pinned_sha256.back();
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, R"({"installed":true})");

    // One copy event: the first chunk comes 1 ms after the start, the second ends the copy.
    const float mb = 1000001.0f / 1048576.0f;
    // Speed is in megabytes of 1048576 bytes per second: 1000001 / 1048576 ≈ 0.954 MB over 0.05 s
    // gives about 19.07.
    std::vector<argb_module::ArgbDownloadProgress> expected = {
        kStart, progress("downloading", "Unpacking package stream (1.0 MB / 1.0 MB)...", 1000001, 1000001, 100.0f,
                         mb / 0.05f)};
    for (auto& e : closing_events(rig.deps.module_dir)) expected.push_back(e);
    EXPECT_EQ(describe(rig.events), describe(expected));

    // Exactly these three lines go to the normal log, in this order; the verified digest appears
    // in full.
    EXPECT_EQ(rig.lines, (std::vector<std::string>{
                             "[ARGB Downloader] Found local package archive at halvex-argb-module.zip",
                             "[ARGB Downloader] Verified SHA-256 checksum: " + digest,
                             "[ARGB Module] Hot-initializing ARGB hardware engine..."}));
    // 64 hex digits are the 32 bytes of a SHA-256 digest, and only upper-case digits may appear.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // A successful local install stops the servers, writes the flags and rescans once each,
    // removes the temporary copy and leaves the local archive in place.
    EXPECT_EQ(rig.stops, 1);
    EXPECT_EQ(rig.flag_writes, 1);
    EXPECT_EQ(rig.rescans, 1);
    EXPECT_FALSE(fs::exists(rig.temp_file()));
    EXPECT_TRUE(fs::exists(rig.deps.module_dir / "bin/openrgb"));
    EXPECT_TRUE(fs::exists(rig.deps.current_dir / "halvex-argb-module.zip"));
}

// The module is "activated" only once its server answers: started after the flags are written
// and before the rescan. A server that does not answer turns the end into an error event and
// an error answer that say what happened, with no rescan; the files and flags stay installed.
TEST(ModuleInstaller, ActivatedOnlyOnceTheStartedServerAnswers) {
    struct Case {
        std::optional<std::string> start_result;
        bool ok;
    } cases[] = {{std::nullopt, true}, {std::string("its OpenRGB server ended right after it was started."), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ok ? "the server answers" : "the server does not answer");
        InstallerRig rig;
        rig.local_package("halvex-argb-module.zip", module_package(1000001));
        // The three hooks record their calls so that the order between them can be checked.
        std::vector<std::string> order;
        rig.deps.write_flags = [&] { order.push_back("flags"); };
        rig.deps.start_server = [&] {
            order.push_back("start");
            return c.start_result;
        };
        rig.deps.rescan = [&] { order.push_back("rescan"); };
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        ASSERT_FALSE(rig.events.empty());
        EXPECT_TRUE(fs::exists(rig.deps.module_dir / "bin/openrgb"));
        if (c.ok) {
            EXPECT_TRUE(reply.ok) << reply.text;
            EXPECT_EQ(order, (std::vector<std::string>{"flags", "start", "rescan"}));
            EXPECT_EQ(describe(rig.events.back()), describe(closing_events(rig.deps.module_dir).back()));
            continue;
        }
        const std::string text = "The ARGB module was installed, but its OpenRGB server ended right after it was started.";
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, text);
        // No rescan follows a failed start.
        EXPECT_EQ(order, (std::vector<std::string>{"flags", "start"}));
        EXPECT_EQ(describe(rig.events.back()), describe(progress("error", text, 0, 0, 0.0f, 0.0f)));
        // Completion must not be reported at any point of a failed run, not only at its end.
        for (const auto& e : rig.events) EXPECT_NE(e.phase, "completed") << e.message;
        EXPECT_EQ(rig.error_lines, std::vector<std::string>{"[ARGB Module] " + text});
    }
}

TEST(ModuleInstaller, LocalCopyEventsFollowTheClock) {
    InstallerRig rig;
    rig.local_package("halvex-argb-module.zip", module_package(3 * 524288 + 10));
    // Each clock read advances 41 ms, so every 524288-byte chunk yields its own copy event,
    // whereas the default clock gave only the final one for a two-chunk copy.
    rig.deps.now = [&rig] { return rig.clock += std::chrono::milliseconds(41); };
    ASSERT_TRUE(argb_module::download_and_install_argb_module(rig.deps).ok);
    std::vector<std::uint64_t> copied;
    for (const auto& e : rig.events)
        if (e.message.rfind("Unpacking package stream", 0) == 0) copied.push_back(e.bytes_received);
    // 3 * 524288 + 10 is 1572874: three full chunks and a 10-byte tail, each reported as the
    // running total.
    EXPECT_EQ(copied, (std::vector<std::uint64_t>{524288, 2 * 524288, 3 * 524288, 3 * 524288 + 10}));
}

// A local archive whose copy cannot be written (here: the temporary file's place is a folder,
// or a device that is always full) is passed over, and the error stream says why; with no
// download source the run fails as every failed source does.
TEST(ModuleInstaller, ALocalArchiveThatCannotBeCopiedIsPassedOverWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string reason;
    };
    // Each case spoils the temporary file's place before the run: a directory stands there, or a
    // symlink to /dev/full, where every write fails with ENOSPC.
    const Case cases[] = {
        {"folder", [](const fs::path& temp) { fs::create_directories(temp); }, "Is a directory"},
        {"full", [](const fs::path& temp) { fs::create_symlink("/dev/full", temp); }, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig;
        rig.local_package("halvex-argb-module.zip", module_package(1000001));
        // The parent must exist before the spoiling step can create its folder or link.
        fs::create_directories(rig.temp_file().parent_path());
        c.spoil(rig.temp_file());
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, DOWNLOAD_FAILED_TEXT);
        // With the archive passed over and no source, the run goes straight from the start event
        // to the error, with no attempt event.
        EXPECT_EQ(describe(rig.events), describe({kStart, progress("error", DOWNLOAD_FAILED_TEXT, 0, 0, 0.0f, 0.0f)}));
        // The precise cause reaches only the error stream: archive name, temporary path and the
        // system's error text.
        EXPECT_EQ(rig.error_lines, (std::vector<std::string>{"[ARGB Downloader] The local package archive "
                                                             "halvex-argb-module.zip could not be copied to " +
                                                             rig.temp_file().string() + ": " + c.reason}));
        // Nothing was stopped or flagged, so a running module stays untouched.
        EXPECT_EQ(rig.stops, 0);
        EXPECT_EQ(rig.flag_writes, 0);
    }
}

TEST(ModuleInstaller, ArchiveOfExactlyTheFloorIsPassedOverForTheDownload) {
    InstallerRig rig;
    // The floor is exclusive: 1000000 bytes does not qualify, so the run falls through to the
    // download sources.
    rig.local_package("halvex-argb-module.zip", module_package(1000000));
    const std::string served = module_package(1200000);
    // The served package is pinned so that it passes verification by digest.
    rig.pin(served);
    HttpsPeer peer;
    peer.serve(kPackagePath, served);
    peer.start();
    // Only the first source is fetched; the two after it are never requested once it succeeds, as
    // the request list below confirms.
    rig.deps.sources = {peer.url(kPackagePath), peer.url("/never-tried-1"), peer.url("/never-tried-2")};
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    ASSERT_TRUE(reply.ok) << reply.text;

    // 1200000 / 1048576 ≈ 1.144 MB over 0.1 s gives a reported speed of about 11.44.
    const float speed = (1200000.0f / 1048576.0f) / 0.1f;  // the fake clock reads 1 ms later
    std::vector<argb_module::ArgbDownloadProgress> expected = {
        kStart, kAttempt,
        progress("downloading", "Download complete. Verifying integrity...", 1200000, 1200000, 100.0f, speed)};
    for (auto& e : closing_events(rig.deps.module_dir)) expected.push_back(e);
    EXPECT_EQ(describe(rig.events), describe(expected));
    EXPECT_EQ(rig.lines.front(), "[ARGB Downloader] Attempting download from: " + peer.url(kPackagePath));
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{kPackagePath}));
    // Adjacent string literals join, so the expected agent is Halvex/ followed by the build's
    // version macro.
    EXPECT_EQ(peer.user_agents(), (std::vector<std::string>{"Halvex/" HALVEX_VERSION}));
}

// A local archive that is there but cannot be the package (not above the size floor, or not a
// file) is passed over, and the error stream names it with the reason: the run's failure
// that follows (here: no download source) is not left to explain it.
TEST(ModuleInstaller, ALocalArchiveThatCannotBeThePackageIsNamedWithItsReason) {
    // The first case needs the system zip tool to build a real small archive; without it the whole
    // test is skipped.
    if (!zip_tool_present()) GTEST_SKIP() << "no zip tool";
    struct Case {
        const char* what;
        std::function<void(InstallerRig&)> place;
        std::function<std::string(InstallerRig&)> reason;
    };
    // The reason quotes the archive's actual size, which depends on the zip tool's output, so it
    // is read back from disk.
    const auto archive_size = [](InstallerRig& rig) {
        return std::to_string(fs::file_size(rig.deps.current_dir / "halvex-argb-module.zip"));
    };
    const Case cases[] = {
        {"a small module zipped by the zip tool",
         [](InstallerRig& rig) {
             const fs::path from = rig.tree.path("made");
             write_bytes(from / "bin/openrgb", "#!/bin/sh\nexit 0\n");
             fs::permissions(from / "bin/openrgb", fs::perms::owner_all, fs::perm_options::add);
             write_bytes(from / "README.txt", "a module that is far too small");
             const std::string bytes = zip_tool_archive(from, rig.tree.path("small.zip"));
             ASSERT_FALSE(bytes.empty());
             rig.local_package("halvex-argb-module.zip", bytes);
         },
         [&](InstallerRig& rig) {
             return "it holds " + archive_size(rig) + " bytes, too few for the package (more than 1000000 are needed)";
         }},
        {"exactly the floor",
         [](InstallerRig& rig) { rig.local_package("halvex-argb-module.zip", module_package(1000000)); },
         [](InstallerRig&) {
             return std::string("it holds 1000000 bytes, too few for the package (more than 1000000 are needed)");
         }},
        {"a folder of that name",
         [](InstallerRig& rig) { fs::create_directories(rig.deps.current_dir / "halvex-argb-module.zip"); },
         [](InstallerRig&) { return std::string("it is not a regular file"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallerRig rig;
        c.place(rig);
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, DOWNLOAD_FAILED_TEXT);
        // Exactly one error line names the archive and why it was skipped.
        EXPECT_EQ(rig.error_lines,
                  (std::vector<std::string>{"[ARGB Downloader] The local package archive halvex-argb-module.zip is "
                                            "passed over: " +
                                            c.reason(rig)}));
        // The skipped archive must never be logged as found.
        EXPECT_TRUE(std::none_of(rig.lines.begin(), rig.lines.end(),
                                 [](const std::string& l) { return l.find("Found local package") != std::string::npos; }));
    }
}

// Packages made by the system's zip tool whose server's place holds a folder or a symbolic
// link are refused with that reason, and the module installed before stays.
TEST(ModuleInstaller, AZippedFolderOrLinkInTheServersPlaceIsRefusedWithThatReason) {
    if (!zip_tool_present()) GTEST_SKIP() << "no zip tool";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> lay_out;
        std::string reason;
    };
    const Case cases[] = {
        {"folder",
         [](const fs::path& from) { write_bytes(from / "bin/openrgb/inside.txt", "not a program"); },
         "the package's bin/openrgb is a folder, not a program"},
        {"link",
         [](const fs::path& from) {
             write_bytes(from / "bin/real", "#!/bin/sh\nexit 0\n");
             fs::permissions(from / "bin/real", fs::perms::owner_all, fs::perm_options::add);
             fs::create_symlink("real", from / "bin/openrgb");
         },
         "the package's bin/openrgb is a symbolic link, and links are not unpacked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallerRig rig;
        // A module installed earlier must survive the refused package byte for byte.
        write_bytes(rig.deps.module_dir / "bin/openrgb", "installed earlier");
        const fs::path from = rig.tree.path("made");
        c.lay_out(from);
        write_bytes(from / "README.txt", std::string(1100000, 'r'));  // above the size floor
        // zip_tool_archive returns the archive's bytes; empty means the tool failed.
        const std::string bytes = zip_tool_archive(from, rig.tree.path("made.zip"));
        ASSERT_FALSE(bytes.empty());
        rig.local_package("halvex-argb-module.zip", bytes);
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        const std::string text = "OpenRGB executable could not be verified in extracted payload: " + c.reason;
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, text);
        expect_failure_event_after(rig, reply, "extracting");
        EXPECT_EQ(rig.error_lines, (std::vector<std::string>{"[ARGB Module] " + text}));
        EXPECT_EQ(read_bytes(rig.deps.module_dir / "bin/openrgb"), "installed earlier");
        // Flags are written only after a successful unpack and check, so none here.
        EXPECT_EQ(rig.flag_writes, 0);
    }
}

TEST(ModuleInstaller, SecondCandidateIsInTheShellProjectFolder) {
    InstallerRig rig;
    // The second candidate is packaging/ under the current directory; found alone, it is the one
    // used.
    rig.local_package("packaging/halvex-argb-module.zip", module_package(1100000));
    ASSERT_TRUE(argb_module::download_and_install_argb_module(rig.deps).ok);
    EXPECT_EQ(rig.lines.front(), "[ARGB Downloader] Found local package archive at packaging/halvex-argb-module.zip");

    // Both qualify: only the first is copied.
    InstallerRig both;
    // The two packages put the server in different folders, so the installed tree shows which one
    // was unpacked.
    both.local_package("halvex-argb-module.zip", module_package(1100000, "first/openrgb"));
    both.local_package("packaging/halvex-argb-module.zip", module_package(1100000, "second/openrgb"));
    ASSERT_TRUE(argb_module::download_and_install_argb_module(both.deps).ok);
    EXPECT_TRUE(fs::exists(both.deps.module_dir / "first/openrgb"));
    EXPECT_FALSE(fs::exists(both.deps.module_dir / "second"));
}

TEST(ModuleInstaller, EverySourceFailing) {
    InstallerRig rig;
    // An earlier module must survive when every source fails.
    write_bytes(rig.deps.module_dir / "bin/openrgb", "installed earlier");
    HttpsPeer peer;
    // The redirect target is plain HTTP and is never requested; the source counts as failed.
    peer.redirect("/plain", "http://127.0.0.1:" + std::to_string(peer.port()) + "/x.zip");  // leaves HTTPS
    peer.status("/missing.zip", 404);
    peer.serve("/small.zip", module_package(1000000));  // not above the floor
    peer.start();
    // Pinning the 1000000-byte package makes the third source fail on size alone, not on its
    // digest.
    rig.pin(module_package(1000000));
    rig.deps.sources = {peer.url("/plain"), peer.url("/missing.zip"), peer.url("/small.zip")};
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, DOWNLOAD_FAILED_TEXT);
    EXPECT_EQ(describe(rig.events),
              describe({kStart, kAttempt, kAttempt, kAttempt, progress("error", DOWNLOAD_FAILED_TEXT, 0, 0, 0.0f, 0.0f)}));
    EXPECT_EQ(rig.stops, 0);
    EXPECT_EQ(rig.flag_writes, 0);
    EXPECT_EQ(read_bytes(rig.deps.module_dir / "bin/openrgb"), "installed earlier");
    // Each source is tried once, in the order given.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"/plain", "/missing.zip", "/small.zip"}));
    // Each cause goes to the error stream; the page only ever sees the one text.
    ASSERT_EQ(rig.error_lines.size(), 3u);
    // The first cause, the redirect, is only counted; the 404 and the size causes are checked by
    // their text.
    EXPECT_NE(rig.error_lines[1].find("404"), std::string::npos) << rig.error_lines[1];
    EXPECT_NE(rig.error_lines[2].find("the download holds 1000000 bytes, too few"), std::string::npos);
    EXPECT_FALSE(fs::exists(rig.temp_file()));
}

TEST(ModuleInstaller, UntrustedPeerCountsAsAFailedSource) {
    InstallerRig rig;
    HttpsPeer peer;
    peer.serve(kPackagePath, module_package(1100000));
    peer.start();
    // The client trusts only a CA that did not sign the peer's certificate, so the TLS handshake
    // fails.
    rig.https.ca_file = TestCertificates::get().stranger_ca_file();
    rig.deps.sources = {peer.url(kPackagePath)};
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_EQ(reply.text, DOWNLOAD_FAILED_TEXT);
    EXPECT_TRUE(peer.requests().empty());  // the handshake failed before any request
}

TEST(ModuleInstaller, PackageOfUnknownDigestWithoutSignatureIsRefused) {
    InstallerRig rig;
    write_bytes(rig.deps.module_dir / "bin/openrgb", "installed earlier");
    rig.local_package("halvex-argb-module.zip", module_package(1100000), /*pin=*/false);
    // The only pinned digest is 64 'A' characters, which the package does not match, and no
    // signature lies beside it, so verification refuses it.
    rig.trust.pinned_sha256 = {std::string(64, 'A')};
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text.rfind("The ARGB module package failed verification: ", 0), 0u) << reply.text;
    // The refusal comes in verifying: the temporary copy is removed and servers, flags and rescan
    // are never touched.
    expect_failure_event_after(rig, reply, "verifying");
    EXPECT_FALSE(fs::exists(rig.temp_file()));
    EXPECT_EQ(read_bytes(rig.deps.module_dir / "bin/openrgb"), "installed earlier");
    EXPECT_EQ(rig.stops, 0);
    EXPECT_EQ(rig.flag_writes, 0);
    EXPECT_EQ(rig.rescans, 0);
}

TEST(ModuleInstaller, DamagedPackageFailsAtTheUnpackAndTheTemporaryFileGoes) {
    InstallerRig rig;
    std::string pkg = module_package(1100000);
    // Dropping the last 40 bytes damages the archive's end; the digest is pinned after truncation,
    // so size and digest checks pass and the failure comes at unpack.
    pkg.resize(pkg.size() - 40);
    rig.local_package("halvex-argb-module.zip", pkg);
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_EQ(reply.text.rfind("Invalid zip archive: ", 0), 0u) << reply.text;
    EXPECT_FALSE(fs::exists(rig.temp_file()));
    EXPECT_TRUE(fs::exists(rig.deps.current_dir / "halvex-argb-module.zip"));  // the local archive itself stays
    expect_failure_event_after(rig, reply, "extracting");
    // Servers are stopped before unpacking, so this failure happens with them already stopped, and
    // no flags follow.
    EXPECT_EQ(rig.stops, 1);
    EXPECT_EQ(rig.flag_writes, 0);
}

TEST(ModuleInstaller, PayloadWithoutTheServerIsNotAnInstall) {
    InstallerRig rig;
    // The payload has bin/something-else but no bin/openrgb, so the unpack succeeds and the server
    // check fails.
    rig.local_package("halvex-argb-module.zip", module_package(1100000, "bin/something-else"));
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "OpenRGB executable could not be verified in extracted payload");
    expect_failure_event_after(rig, reply, "extracting");
    EXPECT_FALSE(fs::exists(rig.temp_file()));
    EXPECT_EQ(rig.flag_writes, 0);
    EXPECT_EQ(rig.rescans, 0);
}

// A package whose server is not a program (a folder of that name, a symbolic link, an empty
// file) replaces nothing: the module installed before stays as it was. A folder or a link in
// the server's place is named with the reason.
TEST(ModuleInstaller, AServerThatIsNotAProgramIsRefusedAndTheOldModuleStays) {
    // padded appends a stored 1100000-byte README so every case clears the size floor and reaches
    // the server check.
    const auto padded = [](std::vector<RawEntry> entries) {
        entries.push_back(RawEntry::stored_file("README.txt", std::string(1100000, 'r')));
        return build_zip(entries);
    };
    // with_mode sets the entry's Unix mode, whose high bits give the file type: 040000 directory,
    // 0100000 regular file, 0120000 symbolic link.
    const auto with_mode = [](RawEntry e, std::uint32_t mode) {
        e.unix_mode = mode;
        return e;
    };
    struct Case {
        const char* what;
        std::string package;
        std::string text;
    };
    const std::string refused = "OpenRGB executable could not be verified in extracted payload";
    const Case cases[] = {
        {"a folder named openrgb",
         padded({with_mode(RawEntry::stored_file("bin/openrgb/", ""), 040755),
                  RawEntry::stored_file("bin/openrgb/inside.txt", "not a program")}),
         refused + ": the package's bin/openrgb is a folder, not a program"},
        {"a link named openrgb",
         padded({with_mode(RawEntry::stored_file("bin/real", "#!/bin/sh\nexit 0\n"), 0100755),
                 with_mode(RawEntry::stored_file("bin/openrgb", "real"), 0120777)}),
         refused + ": the package's bin/openrgb is a symbolic link, and links are not unpacked"},
        {"an empty file", padded({with_mode(RawEntry::stored_file("bin/openrgb", ""), 0100755)}), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallerRig rig;
        write_bytes(rig.deps.module_dir / "bin/openrgb", "installed earlier");
        // The earlier install's completion marker must stay as written, so a refused package
        // leaves the old install marked complete.
        write_bytes(rig.deps.module_dir / ".install-complete", "sha256 old\n");
        rig.local_package("halvex-argb-module.zip", c.package);
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.text);
        expect_failure_event_after(rig, reply, "extracting");
        EXPECT_EQ(read_bytes(rig.deps.module_dir / "bin/openrgb"), "installed earlier");
        EXPECT_EQ(read_bytes(rig.deps.module_dir / ".install-complete"), "sha256 old\n");
        EXPECT_EQ(rig.flag_writes, 0);
        EXPECT_EQ(rig.rescans, 0);
    }
}

// A package whose server the system cannot start, however it is made executable (a text file,
// a program built for another machine, a script whose interpreter is missing), replaces
// nothing and says why; a program of this machine and a script whose interpreter exists are
// installed.
TEST(ModuleInstaller, AServerTheSystemCannotStartIsRefusedAndSaysWhy) {
    std::string other_machine = own_program_head();
    // e_machine follows e_ident (EI_NIDENT bytes) and the 2-byte e_type, so flipping bits in one
    // of its bytes turns this build's own header into one for a different machine.
    other_machine[EI_NIDENT + 2] = static_cast<char>(other_machine[EI_NIDENT + 2] ^ 0x55);  // another e_machine
    struct Case {
        const char* what;
        std::string server;
        const char* reason;  // nothing: installed
    };
    const Case cases[] = {
        {"a text file", "OpenRGB for Windows, renamed\n", "is neither a program for this machine nor a script"},
        {"a program for another machine", other_machine + std::string(4096, '\0'),
         "is a program for another kind of machine"},
        {"a script without its interpreter", "#!/no/such/interpreter -x\nexit 0\n",
         "names the interpreter /no/such/interpreter in its \"#!\" line, which does not exist"},
        {"a program of this machine", own_program_head() + std::string(4096, '\0'), nullptr},
        {"a script whose interpreter exists", "#! /bin/sh\nexit 0\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallerRig rig;
        write_bytes(rig.deps.module_dir / "bin/openrgb", "installed earlier");
        write_bytes(rig.deps.module_dir / ".install-complete", "sha256 old\n");
        RawEntry exe = RawEntry::stored_file("bin/openrgb", c.server);
        // 0100755 marks a regular executable file, so any refusal comes from the contents, not the
        // mode.
        exe.unix_mode = 0100755;
        rig.local_package("halvex-argb-module.zip",
                          build_zip({exe, RawEntry::stored_file("README.txt", std::string(1100000, 'r'))}));
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        if (!c.reason) {
            EXPECT_TRUE(reply.ok) << reply.text;
            EXPECT_EQ(read_bytes(rig.deps.module_dir / "bin/openrgb"), c.server);
            continue;
        }
        EXPECT_FALSE(reply.ok);
        // Every refusal names the server's path, followed by the case's reason.
        EXPECT_TRUE(reply.text.starts_with(
            "OpenRGB executable could not be verified in extracted payload: the package's bin/openrgb "))
            << reply.text;
        EXPECT_NE(reply.text.find(c.reason), std::string::npos) << reply.text;
        expect_failure_event_after(rig, reply, "extracting");
        ASSERT_EQ(rig.error_lines.size(), 1u);
        // The error stream carries the page's text once, with the module prefix.
        EXPECT_EQ(rig.error_lines[0], "[ARGB Module] " + reply.text);
        EXPECT_EQ(read_bytes(rig.deps.module_dir / "bin/openrgb"), "installed earlier");
        EXPECT_EQ(read_bytes(rig.deps.module_dir / ".install-complete"), "sha256 old\n");
        EXPECT_EQ(rig.flag_writes, 0);
        EXPECT_EQ(rig.rescans, 0);
    }
}

TEST(ModuleInstaller, UnpackedServerIsMadeRunnable) {
    InstallerRig rig;
    auto build = [] {
        // Packed without Unix modes.
        RawEntry exe = RawEntry::stored_file("openrgb", "#!/bin/sh\n" + std::string(1100000, '#'));
        return build_zip({exe});
    };
    rig.local_package("halvex-argb-module.zip", build());
    ASSERT_TRUE(argb_module::download_and_install_argb_module(rig.deps).ok);
    // With no mode in the archive, the installer itself must set the owner's execute bit on the
    // unpacked top-level server.
    EXPECT_EQ(fs::status(rig.deps.module_dir / "openrgb").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(ModuleInstaller, SecondRequestWhileOneRunsIsAnsweredAtOnce) {
    InstallerRig rig;
    rig.local_package("halvex-argb-module.zip", module_package(1100000));
    // entered signals that the first run reached stop_servers; release holds it there until the
    // second request has been answered.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    rig.deps.stop_servers = [&] {
        entered.set_value();
        released.wait();
    };
    argb_module::ModuleInstallGate gate;
    // The first run goes on its own thread and blocks inside stop_servers while holding the gate.
    auto first = std::async(std::launch::async, [&] { return gate.run(rig.deps); });
    entered.get_future().wait();
    // Issued while the first is held, it must return the busy text at once instead of waiting.
    auto second = gate.run(rig.deps);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, argb_module::INSTALL_BUSY_TEXT);
    release.set_value();
    EXPECT_TRUE(first.get().ok);
    // The blocking hook is replaced because entered is already satisfied and setting it again
    // would throw.
    rig.deps.stop_servers = [] {};
    EXPECT_TRUE(gate.run(rig.deps).ok);  // free again once the first ended
}

TEST(ModuleInstaller, TemporaryFileSitsBesideTheModuleFolder) {
    // The temporary download sits in the module folder's parent.
    EXPECT_EQ(argb_module::module_download_path("/d/Halvex/modules/argb"),
              fs::path("/d/Halvex/modules/halvex-argb-module-download.zip"));
    // A bare relative name has no parent, so the file goes inside that folder instead.
    EXPECT_EQ(argb_module::module_download_path("argb"), fs::path("argb/halvex-argb-module-download.zip"));
}

}  // namespace
}  // namespace halvex::test
