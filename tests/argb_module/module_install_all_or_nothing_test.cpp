// The module install is all or nothing: a refused package, a failed download or an install
// killed at any point leaves the old module exactly as it was (or the new one whole), a
// status that says which, and no file of its own beside the module folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <random>

#include "argb_module/module_package_limits.hpp"
#include "argb_module/module_staging.hpp"
#include "installer_rig.hpp"
#include "module_status/module_install_record.hpp"
#include "module_status/module_status_check.hpp"

namespace halvex::test {
namespace {

using argb_module::DOWNLOAD_FAILED_TEXT;

// Every entry below a folder: relative path (folders end in "/") -> mode and content.
using Snapshot = std::map<std::string, std::string>;

// Maps each relative path below root to "mode:content", the mode being the permission bits in
// decimal (0755 is "493", 0644 "420", 0600 "384"); folders get a trailing slash and an empty
// value. An iteration error, such as root not existing, ends the walk quietly, so a missing folder
// gives an empty snapshot.
Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[rel + "/"] = "";
        } else {
            out[rel] = std::to_string(st.st_mode & 07777) + ":" + read_bytes(it->path());
        }
    }
    return out;
}

// Rebuilds a folder from a snapshot: "384:ne" becomes a file holding "ne" with mode 0600. Only the
// first colon splits, so content may itself contain colons.
void write_snapshot(const fs::path& root, const Snapshot& s) {
    fs::create_directories(root);
    for (const auto& [rel, value] : s) {
        if (rel.back() == '/') {
            fs::create_directories(root / rel);
            continue;
        }
        const auto colon = value.find(':');
        write_bytes(root / rel, value.substr(colon + 1));
        fs::permissions(root / rel, static_cast<fs::perms>(std::stoul(value.substr(0, colon))));
    }
}

// The names in the folder that holds the module folder.
std::vector<std::string> beside_module(const fs::path& module_dir) {
    // Tests expect just "argb" here, so anything an install leaves in this folder besides the
    // module breaks the expectation.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(module_dir.parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A package of the server, a padding file (so it passes the size floor) and `plugins`
// Deflate files; its version shows in every file.
std::vector<RawEntry> package_entries(const std::string& version, int plugins) {
    // The executable's script carries the version in a comment line, so two versions always differ
    // in openrgb.
    RawEntry exe = RawEntry::stored_file("OpenRGB/openrgb", "#!/bin/sh\n# " + version + "\n");
    exe.unix_mode = 0100755;
    // Entry 0 is the executable and entry 1 the padding; tests below rely on this order when they
    // drop or count entries.
    std::vector<RawEntry> v{exe, RawEntry::stored_file("OpenRGB/padding.bin", std::string(1100000, 'p') + version)};
    for (int i = 0; i < plugins; ++i)
        v.push_back(RawEntry::deflated("OpenRGB/plugins/p" + std::to_string(i) + ".so",
                                       sample_content(5000, static_cast<unsigned>(i)) + version));
    return v;
}

// Points LOCALAPPDATA at tree/local, so the status check looks for the module under
// tree/local/Halvex/modules/argb, the same folder the rig installs into; the registry and settings
// records also stay inside the tree.
module_status::ModuleStatusEnv status_env(const TempTree& tree) {
    module_status::ModuleStatusEnv e;
    const std::string local = tree.path("local").string();
    e.places.env = [local](const std::string& name) -> std::optional<std::string> {
        if (name == "LOCALAPPDATA") return local;
        return std::nullopt;
    };
    e.registry = {tree.path("hkcu/registry.json"), tree.path("hklm/registry.json")};
    e.settings_path = [p = tree.path("settings.json")] { return p; };
    e.out = [](std::string_view) {};
    return e;
}

// The old module, installed through the installer.
Snapshot install_old(InstallerRig& rig) {
    // The package is written into the rig's current folder with its digest pinned, and the install
    // is expected to take it from there without a download.
    rig.local_package("halvex-argb-module.zip", build_zip(package_entries("old", 4)));
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_TRUE(reply.ok) << reply.text;
    return snapshot(rig.deps.module_dir);
}

TEST(ModuleInstallAllOrNothing, RefusedPackageLeavesTheOldModuleByteForByte) {
    const auto shown = [](const InstallerRig& rig, const std::string& rel) { return (rig.deps.module_dir / rel).string(); };
    struct Case {
        const char* label;
        std::function<std::string()> package;
        std::function<void(InstallerRig&)> limits;  // nothing: the defaults
        std::function<std::string(const InstallerRig&)> expect;  // the start of the answer
    };
    const std::vector<Case> cases = {
        {"bad CRC at the last entry",
         [] {
             auto e = package_entries("new", 4);
             // Flips one bit of the checksum of p3.so, the last of the four plugins, so every
             // earlier entry has already unpacked when the failure comes.
             e.back().crc ^= 1;
             return build_zip(e);
         },
         nullptr,
         [&](const InstallerRig& r) {
             return "Cannot copy zip content to " + shown(r, "OpenRGB/plugins/p3.so") + ": CRC-32 mismatch";
         }},
        {"lying size at the last entry",
         [] {
             auto e = package_entries("new", 4);
             // Declares one byte fewer than the data holds; the expected text fixes only the path,
             // not the detail.
             e.back().size -= 1;
             return build_zip(e);
         },
         nullptr,
         [&](const InstallerRig& r) { return "Cannot copy zip content to " + shown(r, "OpenRGB/plugins/p3.so") + ": "; }},
        {"10 GB declared",
         [] {
             auto e = package_entries("new", 4);
             // Declares 10000000000 bytes for one byte of data, above the default total limit, so
             // the archive is refused before anything is unpacked.
             e.push_back(RawEntry::make("OpenRGB/huge.bin", 8, deflate_raw("x"), crc_of("x"), 10000000000ull));
             return build_zip(e);
         },
         nullptr,
         [](const InstallerRig&) {
             return std::string("Invalid zip archive: the archive's entries declare more than the limit of ");
         }},
        {"archive cut off inside its second entry",
         [] {
             const std::string whole = build_zip(package_entries("new", 4));
             // 1050000 bytes ends inside the padding entry, which alone holds over 1100000 bytes,
             // so everything after it, the archive's central directory included, is gone.
             return whole.substr(0, 1050000);
         },
         nullptr, [](const InstallerRig&) { return std::string("Invalid zip archive: "); }},
        {"five entries of 1 GiB sharing one entry's data",
         [] {
             auto e = package_entries("new", 0);
             // One MiB of zeros compressed once; each of the five entries declares 1 GiB, 5 GiB in
             // all.
             const std::string chunk = deflate_raw(std::string(1u << 20, '\0'));
             for (int i = 0; i < 5; ++i)
                 e.push_back(RawEntry::make("OpenRGB/bomb" + std::to_string(i) + ".bin", 8, chunk, 0, 1ull << 30));
             std::string bytes = build_zip(e);
             // Copies the 4-byte value at fields[2], the first bomb's (after the executable and
             // the padding), over the matching value of bombs 1 to 4, so that all five share one
             // entry's data as the label says.
             const auto fields = central_offset_fields(bytes);
             const std::string first = bytes.substr(fields[2], 4);
             for (std::size_t i = 3; i < fields.size(); ++i) bytes.replace(fields[i], 4, first);
             return bytes;
         },
         [](InstallerRig& r) { r.deps.extract.limits.max_total_bytes = 1ull << 40; },
         [](const InstallerRig&) { return std::string("Invalid zip archive: entries OpenRGB/bomb"); }},
        {"more entries than the limit",
         [] { return build_zip(package_entries("new", 5)); },
         [](InstallerRig& r) { r.deps.extract.limits.max_entries = 6; },
         [](const InstallerRig&) {
             return std::string("Invalid zip archive: the archive holds 7 entries, more than the limit of 6; refused");
         }},
        {"no server in the package",
         [] {
             auto e = package_entries("new", 4);
             // Drops the executable, entry 0; every file still unpacks, but the search for the
             // server afterwards fails.
             e.erase(e.begin());
             return build_zip(e);
         },
         nullptr,
         [](const InstallerRig&) { return std::string("OpenRGB executable could not be verified in extracted payload"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstallerRig rig;
        const Snapshot old = install_old(rig);
        ASSERT_TRUE(old.count("OpenRGB/openrgb"));
        ASSERT_TRUE(old.count(module_status::MODULE_INSTALL_RECORD));
        // Counted after the old install, so any flag write by the failed one shows.
        const int flag_writes = rig.flag_writes;
        // Limits change only after the old module is in, so the old install always runs with the
        // defaults.
        if (c.limits) c.limits(rig);

        rig.local_package("halvex-argb-module.zip", c.package());
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        EXPECT_FALSE(reply.ok);
        const std::string expect = c.expect(rig);
        EXPECT_EQ(reply.text.substr(0, expect.size()), expect) << reply.text;
        // The failure must come in the extracting phase even when the archive is refused as a
        // whole.
        expect_failure_event_after(rig, reply, "extracting");
        // Byte for byte, modes and the install record included.
        EXPECT_TRUE(snapshot(rig.deps.module_dir) == old);
        EXPECT_EQ(beside_module(rig.deps.module_dir), std::vector<std::string>{"argb"});
        EXPECT_EQ(rig.flag_writes, flag_writes);

        // The status check, reading the same tree, still finds the old module installed at its
        // executable.
        auto status = module_status::check_argb_module_status(status_env(rig.tree));
        EXPECT_TRUE(status.installed);
        EXPECT_EQ(status.module_path, (rig.deps.module_dir / "OpenRGB/openrgb").string());
    }
}

TEST(ModuleInstallAllOrNothing, GoodPackageReplacesTheWholeOldModule) {
    InstallerRig rig;
    const Snapshot old = install_old(rig);
    ASSERT_TRUE(old.count("OpenRGB/plugins/p3.so"));
    // The new package has fewer files: nothing of the old one may stay.
    rig.local_package("halvex-argb-module.zip", build_zip(package_entries("new", 2)));
    // The digest just pinned for the new package; the install record must name it.
    const std::string digest = rig.trust.pinned_sha256.back();
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    ASSERT_TRUE(reply.ok) << reply.text;
    const Snapshot now = snapshot(rig.deps.module_dir);
    // p3.so existed only in the old package (4 plugins against 2 now), so its absence shows the
    // old folder was replaced, not overwritten.
    EXPECT_FALSE(now.count("OpenRGB/plugins/p3.so"));
    // 493 is mode 0755 and 420 is 0644, as snapshot writes them.
    EXPECT_EQ(now.at("OpenRGB/openrgb"), "493:#!/bin/sh\n# new\n");
    EXPECT_EQ(now.at(module_status::MODULE_INSTALL_RECORD), "420:sha256 " + digest + "\n");
    EXPECT_EQ(beside_module(rig.deps.module_dir), std::vector<std::string>{"argb"});
}

TEST(ModuleInstallAllOrNothing, FailedDownloadsLeaveNoFileAndLogTheirCause) {
    struct Case {
        const char* label;
        std::function<void(HttpsPeer&, InstallerRig&)> set_up;
        const char* cause;
    };
    // Shared across cases; the stall flag is reset for its case and set after each install so a
    // blocked handler lets the peer shut down.
    const auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto released = std::make_shared<std::atomic<bool>>(false);
    const std::vector<Case> cases = {
        {"declared length above the size limit",
         [&](HttpsPeer& p, InstallerRig& r) {
             p.serve_zeros("/m.zip", std::size_t{1} << 30, sent);
             // 4u << 20 is 4194304 bytes; a declared 1 GiB is refused from its length header.
             r.https.max_bytes = 4u << 20;
         },
         "larger than 4194304 bytes (by its declared length)"},
        {"no declared length, more than the size limit",
         [&](HttpsPeer& p, InstallerRig& r) {
             // No declared length and 8 MiB of chunks: the limit can only be found once more than
             // 4194304 bytes have arrived.
             p.serve_zeros("/m.zip", std::nullopt, sent, 8u << 20);
             r.https.max_bytes = 4u << 20;
         },
         "larger than 4194304 bytes\n"},
        {"untrusted certificate",
         [](HttpsPeer& p, InstallerRig& r) {
             p.serve("/m.zip", module_package(1100000));
             r.https.ca_file = TestCertificates::get().stranger_ca_file();
         },
         "certificate"},
        {"stalled server",
         [&](HttpsPeer& p, InstallerRig& r) {
             released->store(false);
             p.serve_stalling("/m.zip", released);
             r.https.stall_timeout = std::chrono::seconds(1);
         },
         "too slow"},
        {"too small for a package",
         [](HttpsPeer& p, InstallerRig&) { p.serve("/m.zip", std::string(500000, 'z')); },
         "the download holds 500000 bytes, too few for the package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstallerRig rig;
        HttpsPeer peer;
        c.set_up(peer, rig);
        peer.start();
        // The peer's URL is the only source, so no local package is involved.
        rig.deps.sources = {peer.url("/m.zip")};
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        // Ends the stalling handler so the peer's destructor can join.
        released->store(true);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, DOWNLOAD_FAILED_TEXT);
        ASSERT_EQ(rig.error_lines.size(), 1u);
        EXPECT_EQ(rig.error_lines[0].rfind("[ARGB Downloader] Download from " + peer.url("/m.zip") + " failed: ", 0), 0u)
            << rig.error_lines[0];
        // A newline is added so a cause ending in a newline must end the logged line: this keeps
        // "larger than 4194304 bytes" from also matching the declared-length message.
        EXPECT_NE((rig.error_lines[0] + "\n").find(c.cause), std::string::npos) << rig.error_lines[0];
        // The temporary download file is removed on every one of these failures.
        EXPECT_FALSE(fs::exists(rig.temp_file()));
        EXPECT_EQ(beside_module(rig.deps.module_dir), std::vector<std::string>{"argb"});
        // A failed download never stops the running servers.
        EXPECT_EQ(rig.stops, 0);
    }
}

// What each interrupted install can leave, and what the clean-up at the next start makes of it.
TEST(ModuleInstallAllOrNothing, StartUpCleanUpLeavesTheOldOrTheNewModuleAndNothingElse) {
    // Modes are in decimal as snapshot writes them; each module carries its own install record.
    const Snapshot old_module = {{"openrgb", "493:old"}, {"lib/", ""}, {"lib/a.so", "420:a"}, {".install-complete", "420:sha256 A\n"}};
    const Snapshot new_module = {{"openrgb", "493:new"}, {".install-complete", "420:sha256 B\n"}};
    // A new executable and a hidden part file with mode 384 (0600), as a killed unpack leaves
    // them.
    const Snapshot half_staged = {{"openrgb", "493:new"}, {".openrgb.part-99-3", "384:ne"}};
    struct Case {
        const char* label;
        std::optional<Snapshot> module, staging, previous;
        bool download;
        Snapshot expect;
    };
    // Each case fixes what exists at the module folder, the staging folder, the previous-module
    // folder and the download file, and what the module folder must hold afterwards: staging still
    // being filled keeps the old module, staging holding the old module after the exchange keeps
    // the new one, and a missing module with the old one set aside gets the old one back.
    const std::vector<Case> cases = {
        {"half-staged install", old_module, half_staged, std::nullopt, true, old_module},
        {"killed after the exchange", new_module, old_module, std::nullopt, false, new_module},
        {"old folder set aside, new one not yet in place", std::nullopt, new_module, old_module, false, old_module},
        {"killed before the old folder set aside went", new_module, std::nullopt, old_module, false, new_module},
        {"downloaded package only", old_module, std::nullopt, std::nullopt, true, old_module},
        {"half-written files of an earlier kind of install",
         Snapshot{{"openrgb", "493:x"}, {".openrgb.part-12-0", "384:x"}, {"sub/", ""}, {"sub/.b.dll.part-7-41", "384:y"},
                  {"sub/keep.part-1-1", "420:k"}},
         std::nullopt, std::nullopt, false,
         Snapshot{{"openrgb", "493:x"}, {"sub/", ""}, {"sub/keep.part-1-1", "420:k"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempTree tree;
        const fs::path module_dir = tree.path("local/Halvex/modules/argb");
        // The places an install uses; the module's parent is made even when the module itself is
        // not.
        const auto places = argb_module::staging_places(module_dir);
        fs::create_directories(module_dir.parent_path());
        if (c.module) write_snapshot(module_dir, *c.module);
        if (c.staging) write_snapshot(places.staging, *c.staging);
        if (c.previous) write_snapshot(places.previous, *c.previous);
        // A partial download left by an interrupted run.
        if (c.download) write_bytes(places.download, "PK partial");

        std::vector<std::string> lines;
        argb_module::clean_up_interrupted_install(module_dir, [&](std::string_view l) { lines.emplace_back(l); });
        // In the last case the dotted part files go, in a subfolder too, while keep.part-1-1, with
        // no leading dot, stays.
        EXPECT_TRUE(snapshot(module_dir) == c.expect);
        EXPECT_EQ(beside_module(module_dir), std::vector<std::string>{"argb"});
        // The first pass must log what it cleaned up.
        EXPECT_FALSE(lines.empty());
        lines.clear();
        // A second pass finds nothing to do and logs nothing.
        argb_module::clean_up_interrupted_install(module_dir, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_TRUE(lines.empty()) << lines[0];  // nothing left to do
    }
}

TEST(ModuleInstallAllOrNothing, CleanUpLeavesARunningInstallAlone) {
    TempTree tree;
    const fs::path module_dir = tree.path("local/Halvex/modules/argb");
    const auto places = argb_module::staging_places(module_dir);
    fs::create_directories(module_dir);
    write_bytes(places.staging / "openrgb", "being unpacked");
    write_bytes(places.download, "PK");
    {
        // The lock is held for this scope only; a second take fails while it is.
        auto lock = argb_module::InstallLock::try_take(module_dir);
        ASSERT_TRUE(lock);
        EXPECT_FALSE(argb_module::InstallLock::try_take(module_dir));
        // Clean-up must see the lock and leave the staged file and the download in place.
        argb_module::clean_up_interrupted_install(module_dir, nullptr);
        EXPECT_TRUE(fs::exists(places.staging / "openrgb"));
        EXPECT_TRUE(fs::exists(places.download));
        // An install asked for meanwhile is answered as busy, and touches nothing.
        InstallerRig rig;
        rig.deps.module_dir = module_dir;
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        EXPECT_EQ(reply.text, argb_module::INSTALL_BUSY_TEXT);
        EXPECT_TRUE(rig.events.empty());
        EXPECT_TRUE(fs::exists(places.staging / "openrgb"));
    }
    // With the lock released at the end of the scope, the same clean-up removes both.
    argb_module::clean_up_interrupted_install(module_dir, nullptr);
    EXPECT_FALSE(fs::exists(places.staging));
    EXPECT_FALSE(fs::exists(places.download));
}

// The install runs in a child process that is killed at a random moment; the clean-up of the
// next start then finds the module it had before or the one it was installing, whole.
TEST(ModuleInstallAllOrNothing, InstallKilledAtRandomPointsLeavesTheOldOrTheNewModule) {
    InstallerRig rig;
    const fs::path module_dir = rig.deps.module_dir;
    // 60 plugins each; both packages are pinned, since the local file is rewritten with one or the
    // other every round.
    const std::string packages[2] = {build_zip(package_entries("one", 60)), build_zip(package_entries("two", 60))};
    for (const auto& p : packages) rig.pin(p);
    const fs::path local = rig.deps.current_dir / "halvex-argb-module.zip";

    // Runs the install of package i in a child; kills it after `after` unless that is zero.
    auto install_in_child = [&](int i, std::chrono::microseconds after) {
        write_bytes(local, packages[i]);
        // The child gets a copy of the rig and runs the whole install; _exit leaves the child
        // without running the test framework's exit handling.
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto reply = argb_module::download_and_install_argb_module(rig.deps);
            ::_exit(reply.ok ? 0 : 1);
        }
        if (after.count() > 0) {
            std::this_thread::sleep_for(after);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        // Retries the wait when a signal interrupts it; the raw status goes back for WIFEXITED and
        // WIFSIGNALED.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };

    // Each package's module as a whole install leaves it, and how long an install takes here.
    Snapshot whole[2];
    std::chrono::microseconds longest{0};
    for (int i : {0, 1}) {
        const auto start = std::chrono::steady_clock::now();
        // Zero means no kill: the install runs to its end, and the time it takes sets the range
        // for kill moments.
        const int status = install_in_child(i, std::chrono::microseconds(0));
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        whole[i] = snapshot(module_dir);
    }
    ASSERT_EQ(whole[1].at("OpenRGB/openrgb"), "493:#!/bin/sh\n# two\n");
    // The two versions must differ, or a round could not tell old from new.
    ASSERT_FALSE(whole[0] == whole[1]);

    std::mt19937 rng(std::random_device{}());
    // Kill moments up to a little past the longest install; an install that ended before its
    // kill halves the range, so that the rounds go on landing inside installs however much
    // faster they run now than while they were timed.
    std::int64_t range = longest.count() * 11 / 10;
    // current is the package whose module is installed now; each round installs the other one.
    int current = 1, killed = 0;
    for (int round = 0; round < 16; ++round) {
        const int next = 1 - current;
        const auto after = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(1, range)(rng));
        const int status = install_in_child(next, after);
        // A child that exited on its own finished before its kill, so later rounds draw from half
        // the range, at least 1 µs. Example: a longest install of 200000 µs gives a range of
        // 220000, then 110000 after one missed kill.
        if (WIFSIGNALED(status))
            ++killed;
        else
            range = std::max<std::int64_t>(1, range / 2);
        // Runs the clean-up that the next start would run.
        argb_module::clean_up_interrupted_install(module_dir, nullptr);

        const Snapshot now = snapshot(module_dir);
        const bool is_old = now == whole[current], is_new = now == whole[next];
        ASSERT_TRUE(is_old || is_new) << "round " << round << ", killed after " << after.count() << " us";
        EXPECT_EQ(beside_module(module_dir), std::vector<std::string>{"argb"}) << "round " << round;
        auto status_now = module_status::check_argb_module_status(status_env(rig.tree));
        EXPECT_TRUE(status_now.installed);
        EXPECT_FALSE(status_now.is_corrupted);
        // Only a completed exchange makes the new package the current one.
        if (is_new) current = next;
    }
    // At least one round must really have interrupted an install.
    EXPECT_GT(killed, 0);
}

// A first install killed at any point: no module at all, or the whole new one.
TEST(ModuleInstallAllOrNothing, FirstInstallKilledLeavesNoModuleOrTheWholeOne) {
    InstallerRig rig;
    rig.local_package("halvex-argb-module.zip", build_zip(package_entries("first", 60)));
    const fs::path module_dir = rig.deps.module_dir;
    // One uninterrupted first install gives the whole module that every round is compared with.
    ASSERT_TRUE(argb_module::download_and_install_argb_module(rig.deps).ok);
    const Snapshot whole = snapshot(module_dir);
    std::mt19937 rng(std::random_device{}());
    // Kill moments of 1 to 60000 µs.
    std::uniform_int_distribution<int> moment(1, 60000);
    for (int round = 0; round < 12; ++round) {
        // A first install: no module folder, and no record of a module (a round that completed
        // left the installed flags, and a module gone while flagged is rightly a corrupted one).
        std::error_code ec;
        fs::remove_all(module_dir, ec);
        const auto records = status_env(rig.tree);
        // Both registry files and the settings file go, so the status check sees no earlier
        // install.
        for (const auto& record : {records.registry.current_user, records.registry.local_machine, records.settings_path()})
            fs::remove(record, ec);
        const pid_t pid = ::fork();
        // The kill is sent even when the child already finished; it is not yet reaped, so the pid
        // still belongs to it.
        if (pid == 0) ::_exit(argb_module::download_and_install_argb_module(rig.deps).ok ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        argb_module::clean_up_interrupted_install(module_dir, nullptr);
        const Snapshot now = snapshot(module_dir);
        auto st = module_status::check_argb_module_status(status_env(rig.tree));
        // An empty snapshot covers both a missing and an empty module folder.
        if (now.empty()) {
            EXPECT_FALSE(st.installed) << "round " << round;
            EXPECT_FALSE(st.is_corrupted) << "round " << round;
        } else {
            EXPECT_TRUE(now == whole) << "round " << round;
            EXPECT_TRUE(st.installed) << "round " << round;
        }
        // The module folder (perhaps empty, perhaps not yet made) and nothing else.
        const auto beside = beside_module(module_dir);
        EXPECT_TRUE(beside.empty() || beside == std::vector<std::string>{"argb"}) << "round " << round;
    }
}

}  // namespace
}  // namespace halvex::test
