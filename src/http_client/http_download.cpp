/*
 * Builds the two common uses on http_get. download_to_file opens dest itself and streams each part
 * into it through a sink that finishes short writes. fetch_small appends the parts to a string
 * under its own byte cap. Both turn any outcome other than ok into one error text through
 * failure_text.
 */
#include "http_client/http_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvex::http_client {
namespace {

// The error of a transfer that did not end well, the receiver's own reason first.
std::string failure_text(const TransferResult& result, const std::string& receiver_error) {
    // A sink's write error makes http_get report only a generic stop, so the receiver's own reason
    // is put first.
    if (!receiver_error.empty()) return receiver_error;
    if (result.outcome == TransferResult::Outcome::status) return "the server answered " + status_text(result.status);
    return result.error;
}

}  // namespace

std::optional<std::string> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const TransferOptions& options) {
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + dest.string() + ": " + std::strerror(errno);
    std::string write_error;
    BodySink sink;
    sink.on_part = [&](std::string_view part) {
        while (!part.empty()) {
            // A short write continues from where it stopped; EINTR retries the same bytes.
            ssize_t w = ::write(fd, part.data(), part.size());
            if (w < 0) {
                if (errno == EINTR) continue;
                write_error = "cannot write " + dest.string() + ": " + std::strerror(errno);
                return false;
            }
            part.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    };
    const TransferResult result = http_get(url, options, sink);
    std::optional<std::string> err;
    if (result.outcome != TransferResult::Outcome::ok) err = failure_text(result, write_error);
    // A failed close counts only when the transfer itself succeeded, since a write error may first
    // show at close.
    if (::close(fd) != 0 && !err) return "cannot write " + dest.string() + ": " + std::strerror(errno);
    return err;
}

FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const TransferOptions& options) {
    FetchResult fetched;
    TransferOptions small = options;
    small.max_bytes = max_bytes;
    BodySink sink;
    sink.on_part = [&](std::string_view part) {
        fetched.body.append(part);
        return true;
    };
    const TransferResult result = http_get(url, small, sink);
    if (result.outcome != TransferResult::Outcome::ok) {
        // A failed fetch returns no partial body.
        fetched.body.clear();
        fetched.error = failure_text(result, {});
        return fetched;
    }
    fetched.ok = true;
    return fetched;
}

}  // namespace halvex::http_client
