#pragma once
// The installer with its neighbours replaced by recorders: events, log lines, server stops,
// flag writes and rescans are counted; downloads go to a loopback HTTPS peer; time is a
// clock that moves one millisecond per reading.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../platform/test_tree.hpp"
#include "../zip_archive/zip_builder.hpp"
#include "argb_module/module_installer.hpp"
#include "argb_module/package_verification.hpp"
#include "argb_module/sha256_file.hpp"
#include "http_client/http_download.hpp"
#include "https_peer.hpp"

namespace halvex::test {

// A module package of exactly `size` bytes holding bin/openrgb (and a readme).
inline std::string module_package(std::size_t size, const std::string& exe_name = "bin/openrgb") {
    auto build = [&](std::size_t pad) {
        RawEntry exe = RawEntry::stored_file(exe_name, "#!/bin/sh\nexit 0\n");
        exe.unix_mode = 0100755;
        return build_zip({exe, RawEntry::stored_file("README.txt", std::string(pad, 'r'))});
    };
    std::size_t overhead = build(0).size();
    return build(size - overhead);
}

inline std::string sha256_hex_of(const fs::path& p) { return argb_module::sha256_file_hex(p).text; }

// Whether the system's zip tool is there to make archives with.
inline bool zip_tool_present() { return std::system("command -v zip >/dev/null 2>&1") == 0; }

// The bytes of an archive that the system's zip tool makes of the folder `from` (links kept as
// links, every file stored as it is, so that a padding file keeps its size); empty when the
// tool fails.
inline std::string zip_tool_archive(const fs::path& from, const fs::path& archive) {
    const std::string command =
        "cd '" + from.string() + "' && zip -q -r -y -0 '" + archive.string() + "' . >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return read_bytes(archive);
}

struct InstallerRig {
    TempTree tree;
    std::vector<argb_module::ArgbDownloadProgress> events;
    std::vector<std::string> lines;
    std::vector<std::string> error_lines;  // the program's error stream
    std::atomic<int> stops{0}, flag_writes{0}, rescans{0};
    argb_module::PackageTrust trust;
    http_client::TransferOptions https;
    argb_module::ModuleInstallerDeps deps;
    std::chrono::steady_clock::time_point clock{};

    InstallerRig() {
        https.ca_file = TestCertificates::get().ca_file();
        https.connect_timeout = std::chrono::seconds(20);
        https.stall_timeout = std::chrono::seconds(20);
        deps.emit = [this](const argb_module::ArgbDownloadProgress& p) { events.push_back(p); };
        deps.log = [this](std::string_view l) { lines.emplace_back(l); };
        deps.log_error = [this](std::string_view l) { error_lines.emplace_back(l); };
        deps.extract.log = deps.log;
        deps.module_dir = tree.path("local/Halvex/modules/argb");
        deps.current_dir = tree.path("cwd");
        fs::create_directories(deps.current_dir);
        deps.download = [this](const std::string& url, const fs::path& dest) {
            return http_client::download_to_file(url, dest, https);
        };
        deps.verify = [this](const fs::path& p, const std::string& digest, const argb_module::PackageOrigin& o) {
            return argb_module::verify_module_package(p, digest, o, trust);
        };
        deps.stop_servers = [this] { ++stops; };
        deps.find_openrgb_in = [](const fs::path& folder) -> std::optional<fs::path> {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
                if (it.depth() > 3) continue;
                if (it->path().filename() == "openrgb") return it->path();
            }
            return std::nullopt;
        };
        deps.write_flags = [this] { ++flag_writes; };
        deps.rescan = [this] { ++rescans; };
        deps.status_json = [] { return std::string(R"({"installed":true})"); };
        deps.pause = [](std::chrono::milliseconds) {};
        deps.now = [this] { return clock += std::chrono::milliseconds(1); };
    }

    fs::path temp_file() const { return tree.path("local/Halvex/modules/halvex-argb-module-download.zip"); }

    // Writes a local package and pins its digest.
    fs::path local_package(const std::string& relative, const std::string& bytes, bool pin = true) {
        fs::path p = deps.current_dir / relative;
        write_bytes(p, bytes);
        if (pin) trust.pinned_sha256.push_back(sha256_hex_of(p));
        return p;
    }
    void pin(const std::string& bytes) {
        fs::path p = tree.path("pin.tmp");
        write_bytes(p, bytes);
        trust.pinned_sha256.push_back(sha256_hex_of(p));
        fs::remove(p);
    }
};

inline argb_module::ArgbDownloadProgress progress(const char* phase, const std::string& message, std::uint64_t received,
                                                  std::uint64_t total, float percent, float speed) {
    return {phase, received, total, percent, speed, message};
}

inline std::string describe(const argb_module::ArgbDownloadProgress& p) {
    return argb_module::serialize_argb_download_progress(p);
}

inline std::vector<std::string> describe(const std::vector<argb_module::ArgbDownloadProgress>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(describe(p));
    return out;
}

// A failed install ends its events with one "error" carrying the reply's text, after the
// phase it failed in.
inline void expect_failure_event_after(const InstallerRig& rig, const argb_module::InstallReply& reply,
                                       const std::string& failed_phase) {
    EXPECT_FALSE(reply.ok);
    ASSERT_GE(rig.events.size(), 2u);
    EXPECT_EQ(describe(rig.events.back()), describe(progress("error", reply.text, 0, 0, 0.0f, 0.0f)));
    EXPECT_EQ(rig.events[rig.events.size() - 2].phase, failed_phase);
}

}  // namespace halvex::test
