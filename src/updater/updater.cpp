/*
 * Checks for, downloads and installs updates. Updater::build validates the settings once: the
 * endpoint, its HTTPS scheme and the public key. check fetches the manifest, parses it and
 * compares its version with the running one. download_and_install streams an offered package into
 * a TempPackage while hashing it. It verifies the minisign signature and only then hands the file
 * to install_package. All transfers share the options from transfer_options.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "http_client/http_client.hpp"

namespace halvex::updater {
namespace {

// A temporary file for the download, removed when this goes.
class TempPackage {
public:
    // The suffix length 7 keeps ".tar.gz" after the random part; without a download folder the
    // system temporary folder is used.
    explicit TempPackage(const std::string& folder) {
        std::error_code ec;
        const std::filesystem::path in = folder.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(folder);
        std::string pattern = (in / "halvex-update-XXXXXX.tar.gz").string();
        fd_ = ::mkostemps(pattern.data(), 7, O_CLOEXEC);
        if (fd_ >= 0) path_ = pattern;
        else error_ = std::strerror(errno);
    }
    // Closes and deletes the download on every exit path, including after install_package returns.
    ~TempPackage() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempPackage(const TempPackage&) = delete;
    TempPackage& operator=(const TempPackage&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    // Loops over partial writes; a write interrupted by a signal is retried, and any other error
    // is kept for error().
    bool write(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = std::strerror(errno);
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
    // even when close fails.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    std::string error_;
};

using http_client::TransferResult;

std::string status_failure(const char* what, const TransferResult& r) {
    return std::string(what) + " failed with status: `" + http_client::status_text(r.status) + "`";
}

// The package download's status failure is quoted whole: "`Download request failed with status: 404 Not Found`".
std::string download_status_failure(const TransferResult& r) {
    return "`Download request failed with status: " + http_client::status_text(r.status) + "`";
}

}  // namespace

http_client::TransferOptions Updater::transfer_options(const char* accept, std::uint64_t max_bytes) const {
    http_client::TransferOptions options;
    options.accept = accept;
    // The agent names the program and the running version, such as "<user_agent>/0.6.0".
    options.user_agent = settings_.user_agent + "/" + settings_.current_version.to_string();
    if (!settings_.ca_file.empty()) options.ca_file = settings_.ca_file;
    options.connect_timeout = std::chrono::seconds(30);
    // A server that stops sending altogether does not hold the dialog forever.
    options.stall_timeout = std::chrono::seconds(60);
    options.max_bytes = max_bytes;
    return options;
}

Updater::Built Updater::build(UpdaterSettings settings) {
    if (settings.endpoints.empty()) return {std::nullopt, "no update endpoint is configured"};
    // Only the first configured endpoint is used.
    const std::string endpoint = settings.endpoints.front();
    if (!http_client::is_https_url(endpoint)) return {std::nullopt, "the update endpoint " + endpoint + " is not an HTTPS address"};
    auto key = minisign::parse_public_key(settings.pubkey);
    if (!key.value) return {std::nullopt, "invalid updater public key: " + key.error};
    Updater u;
    u.endpoint_ = endpoint;
    u.host_ = http_client::url_host(endpoint);
    u.key_ = *key.value;
    u.settings_ = std::move(settings);
    return {std::move(u), {}};
}

CheckOutcome Updater::check(std::optional<std::chrono::milliseconds> deadline) const {
    CheckOutcome out;
    std::string body;
    http_client::TransferOptions options = transfer_options("application/json", MAX_MANIFEST_BYTES);
    options.too_large_text = "the update manifest is larger than 1 MiB";
    options.deadline = deadline;
    http_client::BodySink sink;
    sink.on_part = [&](std::string_view part) {
        body.append(part);
        return true;
    };
    // The body is collected whole; max_bytes caps it at MAX_MANIFEST_BYTES.
    auto fetched = http_client::http_get(endpoint_, options, sink);
    switch (fetched.outcome) {
        case TransferResult::Outcome::timed_out:
            out.kind = CheckOutcome::Kind::cancelled;
            return out;
        case TransferResult::Outcome::failed:
        case TransferResult::Outcome::stopped:  // not asked for here
            out.error = fetched.error;
            return out;
        case TransferResult::Outcome::status:
            out.error = status_failure("Manifest request", fetched);
            return out;
        case TransferResult::Outcome::ok:
            break;
    }
    auto parsed = parse_update_manifest(body);
    if (!parsed.manifest) {
        out.error = parsed.error;
        return out;
    }
    UpdateManifest& m = *parsed.manifest;
    // Equal or lower precedence means no update, and this is decided before the package entry is
    // looked at.
    if (app_config::compare_precedence(m.version, settings_.current_version) <= 0) {
        out.kind = CheckOutcome::Kind::no_update;
        return out;
    }
    if (!m.package) {
        out.error = m.package_error;
        return out;
    }
    out.kind = CheckOutcome::Kind::offered;
    out.offer.current_version = settings_.current_version.to_string();
    out.offer.version = m.version_text;
    out.offer.notes = std::move(m.notes);
    out.offer.date = m.pub_date;
    out.offer.package = std::move(*m.package);
    return out;
}

std::optional<std::string> Updater::download_and_install(const UpdateOffer& offer, const ChunkFn& on_chunk,
                                                         const std::function<void()>& on_finish) const {
    if (!http_client::is_https_url(offer.package.url)) return "the package address is not an HTTPS address";
    auto signature = minisign::parse_signature(offer.package.signature);
    if (!signature.value) return "invalid package signature: " + signature.error;

    TempPackage file(settings_.download_folder);
    if (!file.ok()) return "cannot make a temporary file for the download: " + file.error();
    minisign::Blake2b512 digest;
    std::optional<std::uint64_t> total;
    std::string write_error;

    http_client::TransferOptions options = transfer_options("application/octet-stream", settings_.max_package_bytes);
    options.too_large_text = "the update package is larger than " +
                             std::to_string(settings_.max_package_bytes >> 20) + " MiB";
    http_client::BodySink sink;
    sink.on_total = [&](std::optional<std::uint64_t> declared) { total = declared; };
    // Returning false stops the transfer; the stored write_error then takes precedence over the
    // transfer's own error.
    sink.on_part = [&](std::string_view part) {
        if (!file.write(part)) {
            write_error = "cannot store the download: " + file.error();
            return false;
        }
        digest.update(part.data(), part.size());
        // total is the size declared through on_total, or nothing when none was declared.
        if (on_chunk) on_chunk(part.size(), total);
        return true;
    };
    auto fetched = http_client::http_get(offer.package.url, options, sink);
    if (fetched.outcome == TransferResult::Outcome::status) return download_status_failure(fetched);
    if (fetched.outcome != TransferResult::Outcome::ok)
        return write_error.empty() ? fetched.error : write_error;
    if (!file.close()) return "cannot store the download: " + file.error();

    // Nothing is installed, or said to be, before the signature has been verified.
    minisign::VerifyResult verified =
        signature.value->prehashed
            ? minisign::verify_digest(digest.finish(), *signature.value, key_)
            : minisign::verify_file(file.path(), offer.package.signature, settings_.pubkey);
    if (!verified.ok) return "signature verification failed: " + verified.error;

    // on_finish runs only after verification, just before installing.
    if (on_finish) on_finish();
    return install_package(file.path(), offer.version, settings_.install);
}

}  // namespace halvex::updater
