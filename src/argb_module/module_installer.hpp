#pragma once
// Installing the lighting module: obtain the package (a local archive, else a download),
// digest and verify it, stop the servers that run from the module folder, unpack it into a
// staging folder, confirm the OpenRGB server is there, swap the staged folder in (all or
// nothing: see module_staging.hpp), set the flags, start the module's server and wait for it
// to answer, rescan, answer the new status. Progress goes
// to the page as "argb-download-progress". What the run needs of the rest of the program is
// handed in, so each piece can be replaced in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "argb_module/extract_module_zip.hpp"
#include "argb_module/module_records.hpp"
#include "argb_module/module_staging.hpp"
#include "argb_module/package_verification.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb_module {

inline constexpr std::uint64_t MODULE_PACKAGE_NOMINAL_BYTES = 21242670;
inline constexpr std::uint64_t MIN_PACKAGE_BYTES = 1000000;
inline constexpr std::size_t LOCAL_COPY_CHUNK = 524288;

// The download sources of the build, in order (our server, then two mirrors).
std::vector<std::string> module_download_sources();

// Relative to the current folder, in order; the second is inside the desktop-shell project folder.
const std::vector<std::filesystem::path>& local_package_candidates();

struct ModuleInstallerDeps {
    std::function<void(const ArgbDownloadProgress&)> emit;
    platform::LineWriter log = platform::write_stdout_line;
    // Why a download or the copy of a local package failed (the page only ever shows
    // DOWNLOAD_FAILED_TEXT).
    platform::LineWriter log_error = platform::write_stderr_line;
    std::filesystem::path module_dir;
    std::filesystem::path current_dir = ".";
    std::vector<std::string> sources;
    // Downloads one source into the file; nothing on success, else the error. It refuses a
    // package above the download size limit (module_package_limits.hpp).
    std::function<std::optional<std::string>(const std::string& address, const std::filesystem::path& dest)> download;
    std::function<PackageVerdict(const std::filesystem::path& package, const std::string& sha256_hex,
                                 const PackageOrigin& origin)>
        verify;
    // Ends the program's own OpenRGB server and every openrgb running from the module folder.
    std::function<void()> stop_servers;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& folder)> find_openrgb_in;
    // The settings flag, then the registry flags, both "installed" with the type "InAppDownload".
    std::function<void()> write_flags;
    // Starts the module's OpenRGB server (the stop before the swap ended the one that ran) and
    // waits until a server answers on its port: nothing then, else what happened, as the end
    // of a sentence ("its OpenRGB server ..."). Empty: the module is taken as active at once.
    std::function<std::optional<std::string>()> start_server;
    std::function<void()> rescan;
    // The module status in its JSON form, computed afresh.
    std::function<std::string()> status_json;
    std::function<void(std::chrono::milliseconds)> pause;  // default: sleeps
    std::function<std::chrono::steady_clock::time_point()> now;  // default: the steady clock
    ExtractOptions extract;
};

struct InstallReply {
    bool ok = false;
    std::string text;  // the status JSON, or the error text
};

inline constexpr const char* DOWNLOAD_FAILED_TEXT = "Download failed. Please check your network connection and retry.";
inline constexpr const char* INSTALL_BUSY_TEXT = "An ARGB module installation is already in progress.";
// Heads the answer of an install whose files are in place but whose server does not answer.
inline constexpr const char* INSTALLED_NOT_ACTIVE_TEXT = "The ARGB module was installed, but ";
inline constexpr const char* MODULE_SERVER_NOT_RUNNING_TEXT =
    "its OpenRGB server could not be started or ended right after its start.";

// One whole run on the caller's thread. Whatever way it ends, the downloaded package and the
// staging folder are gone; on failure the module folder is exactly as it was.
InstallReply download_and_install_argb_module(const ModuleInstallerDeps& deps);

// Keeps runs apart: a request while a run is in progress (in this process, or in another
// that holds the install lock) is answered at once with INSTALL_BUSY_TEXT. One instance per
// process.
class ModuleInstallGate {
public:
    InstallReply run(const ModuleInstallerDeps& deps);

private:
    std::atomic<bool> running_{false};
};

}  // namespace halvex::argb_module
