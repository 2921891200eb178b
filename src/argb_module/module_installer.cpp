/*
 * Installs the lighting module package into deps.module_dir. download_and_install_argb_module
 * takes the install lock and fills one temporary file, from the first local archive that qualifies
 * or else from the first download source that works. It checks the file's SHA-256 digest with
 * deps.verify, stops the servers and unpacks into a staging folder. It then checks the staged
 * server program, swaps the staging folder in and starts the server; any failure ends the run with
 * an "error" progress event. ModuleInstallGate lets only one run go at a time.
 */
#include "argb_module/module_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "argb_module/entry_name_check.hpp"
#include "argb_module/sha256_file.hpp"
#include "module_status/module_install_record.hpp"
#include "module_status/module_places.hpp"
#include "platform/pipe_write.hpp"
#include "platform/program_format.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_module {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 2^20 bytes: the progress texts and speeds count in binary megabytes.
constexpr float kMegabyte = 1048576.0f;

// deps.now and deps.pause let the clock and the waits be replaced; without them the steady clock
// and a real sleep are used.
Clock::time_point now_of(const ModuleInstallerDeps& deps) { return deps.now ? deps.now() : Clock::now(); }

float seconds_since(const ModuleInstallerDeps& deps, Clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now_of(deps) - start).count();
    // Whole seconds and the remainder are converted separately, so a long span keeps its fraction
    // in float: 2,500,000,000 ns gives 2 + 0.5 = 2.5.
    return static_cast<float>(ns / 1000000000) + static_cast<float>(ns % 1000000000) / 1000000000.0f;
}

std::string one_decimal(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
    return buf;
}

ArgbDownloadProgress event(const char* phase, std::string message, std::uint64_t received, std::uint64_t total,
                           float percent, float speed) {
    return {phase, received, total, percent, speed, std::move(message)};
}

ArgbDownloadProgress nominal(const char* phase, std::string message) {
    // Used for phases that have no byte count: the nominal package size is shown as complete, at
    // speed 0.
    return event(phase, std::move(message), MODULE_PACKAGE_NOMINAL_BYTES, MODULE_PACKAGE_NOMINAL_BYTES, 100.0f, 0.0f);
}

std::optional<std::uint64_t> size_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

void pause_for(const ModuleInstallerDeps& deps, std::chrono::milliseconds ms) {
    if (deps.pause) deps.pause(ms);
    else std::this_thread::sleep_for(ms);
}

void emit(const ModuleInstallerDeps& deps, const ArgbDownloadProgress& p) {
    if (deps.emit) deps.emit(p);
}

// A failed install: the page hears it as an "error" progress event with the text the reply
// carries.
InstallReply install_failed(const ModuleInstallerDeps& deps, std::string text) {
    // The error event carries zero bytes and zero percent; the same text goes back in the failed
    // reply.
    emit(deps, event("error", text, 0, 0, 0.0f, 0.0f));
    return {false, std::move(text)};
}

// A local archive that could not be copied is passed over; the error stream says why.
void log_copy_failure(const ModuleInstallerDeps& deps, const fs::path& listed, const fs::path& temp, int error) {
    if (deps.log_error)
        deps.log_error("[ARGB Downloader] The local package archive " + listed.string() + " could not be copied to " +
                       temp.string() + ": " + platform::error_text(error));
}

// Why a local archive that is there does not qualify; nothing when it does (or when nothing
// is there, which is no fault).
std::optional<std::string> local_package_refusal(const fs::path& candidate) {
    struct stat st {};
    // When stat fails nothing is refused, and the caller's own size check then passes the
    // candidate over quietly. stat follows links, so a link to a large enough regular file
    // qualifies.
    if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) <= MIN_PACKAGE_BYTES)
        return "it holds " + std::to_string(st.st_size) + " bytes, too few for the package (more than " +
               std::to_string(MIN_PACKAGE_BYTES) + " are needed)";
    return std::nullopt;
}

// Copies the first local archive that qualifies into the temporary file; its path when one was
// copied. One that is there but does not qualify is passed over, and the error stream says why.
std::optional<fs::path> copy_local_package(const ModuleInstallerDeps& deps, const fs::path& temp) {
    for (const auto& listed : local_package_candidates()) {
        // Candidates are tried in the order local_package_candidates lists them, relative to
        // deps.current_dir.
        const fs::path candidate = deps.current_dir / listed;
        if (auto refusal = local_package_refusal(candidate)) {
            if (deps.log_error)
                deps.log_error("[ARGB Downloader] The local package archive " + listed.string() + " is passed over: " +
                               *refusal);
            continue;
        }
        if (!size_of(candidate)) continue;
        deps.log("[ARGB Downloader] Found local package archive at " + listed.string());
        auto total = size_of(candidate);
        if (!total) continue;
        platform::UniqueFd in(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC));
        // The output is opened only when the input opened, and O_TRUNC drops whatever an earlier
        // candidate left in the temporary file. Either failed open is logged with errno, and the
        // next candidate is tried.
        platform::UniqueFd out(in ? ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1);
        if (!out) {
            log_copy_failure(deps, listed, temp, errno);
            continue;
        }

        const auto start = now_of(deps);
        auto last_event = start;
        std::uint64_t copied = 0;
        std::vector<char> buf(LOCAL_COPY_CHUNK);
        int failure = 0;
        for (;;) {
            ssize_t n = ::read(in.get(), buf.data(), buf.size());
            // An interrupted read is retried; a read error is kept in failure, and a read of 0
            // ends the copy.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure = errno;
            if (n <= 0) break;
            // Writes may be partial, so each chunk is written until all n of its bytes are out; a
            // write of 0 counts as EIO, so the loop cannot spin.
            for (std::size_t done = 0; failure == 0 && done < static_cast<std::size_t>(n);) {
                const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n) - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) failure = w < 0 ? errno : EIO;
                else done += static_cast<std::size_t>(w);
            }
            if (failure != 0) break;
            copied += static_cast<std::uint64_t>(n);
            const auto now = now_of(deps);
            const auto since_last = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event).count();
            // Progress goes out when at least 40 ms have passed or the byte count reaches the
            // file's size, and each event is followed by a 20 ms pause. For example, 5 MiB of 10
            // MiB gives "(5.0 MB / 10.0 MB)" and 50%.
            if (since_last >= 40 || copied == *total) {
                // The speed divides by at least 0.05 s, so the first chunks do not show a huge
                // rate.
                const float copied_mb = static_cast<float>(copied) / kMegabyte;
                const float total_mb = static_cast<float>(*total) / kMegabyte;
                emit(deps, event("downloading",
                                 "Unpacking package stream (" + one_decimal(copied_mb) + " MB / " + one_decimal(total_mb) +
                                     " MB)...",
                                 copied, *total, static_cast<float>(copied) / static_cast<float>(*total) * 100.0f,
                                 copied_mb / std::max(seconds_since(deps, start), 0.05f)));
                last_event = now;
                pause_for(deps, std::chrono::milliseconds(20));
            }
        }
        // A copy cut short would only fail its digest later, under a wrong name: the archive
        // is passed over instead.
        if (failure != 0) {
            log_copy_failure(deps, listed, temp, failure);
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> download_package(const ModuleInstallerDeps& deps, const fs::path& temp) {
    const auto start = now_of(deps);
    // Sources are tried in order, and the first that yields a readable file of more than
    // MIN_PACKAGE_BYTES wins; a failed source is logged and its file removed before the next is
    // tried.
    for (const auto& source : deps.sources) {
        deps.log("[ARGB Downloader] Attempting download from: " + source);
        emit(deps, event("downloading", "Fetching ARGB package from server...", 500000, MODULE_PACKAGE_NOMINAL_BYTES,
                         5.0f, 2.5f));
        auto err = deps.download ? deps.download(source, temp) : std::optional<std::string>("no downloader");
        auto size = err ? std::nullopt : size_of(temp);
        if (!err && !size) err = "the downloaded file cannot be read";
        if (!err && *size <= MIN_PACKAGE_BYTES)
            err = "the download holds " + std::to_string(*size) + " bytes, too few for the package";
        if (err) {
            if (deps.log_error) deps.log_error("[ARGB Downloader] Download from " + source + " failed: " + *err);
            std::error_code ec;
            fs::remove(temp, ec);
            continue;
        }
        const std::uint64_t shown = *size;
        emit(deps, event("downloading", "Download complete. Verifying integrity...", shown, shown, 100.0f,
                         (static_cast<float>(shown) / kMegabyte) / std::max(seconds_since(deps, start), 0.1f)));
        return source;
    }
    return std::nullopt;
}

// Why the staged package's server cannot be the module's, when its name holds something else:
// a folder, or (nothing found) a symbolic link, which the unpack passed over.
std::optional<std::string> server_place_refusal(const fs::path& staging, const std::optional<fs::path>& found,
                                                const std::vector<std::string>& links_passed_over) {
    if (found) {
        std::error_code ec;
        // symlink_status does not follow a link, so only a real folder under the server's name is
        // refused here.
        if (!fs::is_directory(fs::symlink_status(*found, ec))) return std::nullopt;
        return "the package's " + found->lexically_relative(staging).string() + " is a folder, not a program";
    }
    // When no server was found, a passed-over link whose last part is the server's name explains
    // why, and its full entry name is reported.
    for (const auto& name : links_passed_over)
        if (entry_last_part(name) == module_status::OPENRGB_EXE_NAME)
            return "the package's " + name + " is a symbolic link, and links are not unpacked";
    return std::nullopt;
}

// A refused server: the page hears the one text with its reason, the error stream too.
InstallReply server_refused(const ModuleInstallerDeps& deps, const std::string& why) {
    const std::string text = std::string(SERVER_NOT_VERIFIED_TEXT) + ": " + why;
    if (deps.log_error) deps.log_error("[ARGB Module] " + text);
    return install_failed(deps, text);
}

// The unpacked server must be runnable, whatever system packed it.
void make_executable(const fs::path& exe) {
    struct stat st {};
    // Only a regular file that lacks one of its three execute bits is changed, to 0755: 0744
    // becomes 0755, while 0755 stays as it is.
    if (::stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0111) ::chmod(exe.c_str(), 0755);
}

}  // namespace

std::vector<std::string> module_download_sources() {
#ifdef HALVEX_ARGB_MODULE_SOURCES
    const std::string list = HALVEX_ARGB_MODULE_SOURCES;
#else
    const std::string list;
#endif
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        // find answers npos past the last '|', and min turns that into the end. Empty pieces are
        // skipped, so "a||b|" gives "a" and "b", and an undefined or empty list gives none.
        std::size_t end = std::min(list.find('|', start), list.size());
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

const std::vector<fs::path>& local_package_candidates() {
    static const std::vector<fs::path> list = {"halvex-argb-module.zip", fs::path("packaging") / "halvex-argb-module.zip"};
    return list;
}

InstallReply download_and_install_argb_module(const ModuleInstallerDeps& deps) {
    const StagingPlaces places = staging_places(deps.module_dir);
    const fs::path& temp = places.download;
    std::error_code ec;
    // The folder is created first; a run that cannot take the lock answers the busy text without
    // any progress event.
    fs::create_directories(deps.module_dir, ec);
    auto lock = InstallLock::try_take(deps.module_dir);
    if (!lock) return {false, INSTALL_BUSY_TEXT};
    // Whatever way the run ends, the package and the staging folder go (an earlier run's too).
    struct Leftovers {
        const StagingPlaces& places;
        // leftovers is declared after lock, so it is destroyed first, and the cleanup runs while
        // the lock is still held.
        ~Leftovers() {
            remove_quietly(places.download);
            remove_quietly(places.staging);
        }
    } leftovers{places};
    remove_quietly(places.staging);

    emit(deps, event("downloading", "Initializing ARGB Lighting Module download...", 0, MODULE_PACKAGE_NOMINAL_BYTES,
                     0.0f, 0.0f));

    PackageOrigin origin;
    if (auto local = copy_local_package(deps, temp)) {
        // The first value is true only for a downloaded package; the second is the local path or
        // the source it came from, and both go to deps.verify.
        origin = {false, local->string()};
    } else if (auto source = download_package(deps, temp)) {
        origin = {true, *source};
    } else {
        return install_failed(deps, DOWNLOAD_FAILED_TEXT);
    }

    emit(deps, nominal("verifying", "Verifying SHA-256 package checksum..."));
    auto digest = sha256_file_hex(temp);
    if (!digest.ok) return install_failed(deps, digest.text);
    PackageVerdict verdict = deps.verify ? deps.verify(temp, digest.text, origin) : PackageVerdict{false, "no verifier"};
    if (!verdict.ok) return install_failed(deps, "The ARGB module package failed verification: " + verdict.reason);
    deps.log("[ARGB Downloader] Verified SHA-256 checksum: " + digest.text);

    // The servers are stopped, and 250 ms pass, before anything is unpacked or swapped in.
    if (deps.stop_servers) deps.stop_servers();
    pause_for(deps, std::chrono::milliseconds(250));

    emit(deps, nominal("extracting", "Unpacking ARGB hardware modules into " + deps.module_dir.string() + "..."));
    ExtractOptions extract = deps.extract;
    // deps.extract is copied so that the texts can name deps.module_dir and the link names can be
    // collected for the server check below.
    extract.shown_target = deps.module_dir;
    std::vector<std::string> links_passed_over;
    extract.on_link_passed_over = [&links_passed_over](const std::string& name) { links_passed_over.push_back(name); };
    if (auto err = extract_module_zip(temp, places.staging, extract)) return install_failed(deps, *err);
    remove_quietly(temp);

    // The staged content must hold the server, a program that can be run (not a folder, not an
    // empty file), before it may replace the module.
    auto staged_exe = deps.find_openrgb_in ? deps.find_openrgb_in(places.staging) : std::nullopt;
    if (auto why = server_place_refusal(places.staging, staged_exe, links_passed_over)) return server_refused(deps, *why);
    // The checks run in this order: a folder or link under the server's name gives its own reason,
    // no server at all gives the plain text, and only then is the file made executable and tested.
    if (!staged_exe) return install_failed(deps, SERVER_NOT_VERIFIED_TEXT);
    make_executable(*staged_exe);
    if (!module_status::is_runnable_file(*staged_exe)) return install_failed(deps, SERVER_NOT_VERIFIED_TEXT);
    // Nor may it be a file the system cannot start (a text file, a program for another
    // machine): every start of the server would fail with "Exec format error".
    if (auto why = platform::program_format_obstacle(*staged_exe))
        return server_refused(deps, "the package's " + staged_exe->lexically_relative(places.staging).string() + " " + *why);
    // The record written with the swap holds "sha256 " followed by the digest's hex and a newline.
    if (auto err = swap_in_staged_module(places, "sha256 " + digest.text + "\n")) {
        if (deps.log_error) deps.log_error("[ARGB Module] " + *err);
        return install_failed(deps, "Cannot install the ARGB module into " + deps.module_dir.string() + ": " + *err);
    }

    // The server is looked for again in the module folder, where the swap has put it.
    auto exe = deps.find_openrgb_in ? deps.find_openrgb_in(deps.module_dir) : std::nullopt;
    if (!exe) return install_failed(deps, SERVER_NOT_VERIFIED_TEXT);

    if (deps.write_flags) deps.write_flags();
    // Activated only once its server answers: the lighting can reach it from then on.
    if (auto not_answering = deps.start_server ? deps.start_server() : std::nullopt) {
        const std::string text = INSTALLED_NOT_ACTIVE_TEXT + *not_answering;
        if (deps.log_error) deps.log_error("[ARGB Module] " + text);
        return install_failed(deps, text);
    }
    emit(deps, nominal("completed", "ARGB lighting controller module successfully installed and activated!"));
    deps.log("[ARGB Module] Hot-initializing ARGB hardware engine...");
    if (deps.rescan) deps.rescan();
    return {true, deps.status_json ? deps.status_json() : std::string("null")};
}

InstallReply ModuleInstallGate::run(const ModuleInstallerDeps& deps) {
    // exchange answers the flag's earlier value, so a run that finds it already set answers busy
    // at once; Release clears the flag on every way out, exceptions included.
    if (running_.exchange(true)) return {false, INSTALL_BUSY_TEXT};
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{running_};
    return download_and_install_argb_module(deps);
}

}  // namespace halvex::argb_module
