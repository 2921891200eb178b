/*
 * Downloads over HTTPS directly on libcurl, apart from http_client. transfer sets up one easy
 * handle with HTTPS-only redirects, TLS 1.2 or newer and certificate and host checks, then feeds
 * the body through on_data into a Sink. The Sink carries the byte limit, the receiving function
 * and the first failure text, and transfer returns that text ahead of libcurl's own message.
 * download_to_file and fetch_small differ only in what the Sink's take does with each part.
 */
#include "https_download/https_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace halvex::https_download {
namespace {

// Shared by on_data and transfer: received counts body bytes against limit, and failure holds the
// reason a callback stopped the transfer.
struct Sink {
    std::function<bool(const char*, std::size_t)> take;  // false stops the transfer
    std::uint64_t received = 0;
    std::uint64_t limit = 0;
    std::string failure;
};

// Counts before handing over: with limit 100 and parts of 60 and then 50 bytes, the second part is
// refused and take never sees it. Returning 0 ends the transfer with an error.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    sink->received += n;
    if (sink->received > sink->limit) {
        sink->failure = "the answer is larger than " + std::to_string(sink->limit) + " bytes";
        return 0;
    }
    return sink->take(data, n) ? n : 0;
}

std::optional<std::string> transfer(const std::string& url, const HttpsOptions& options, Sink& sink) {
    // Runs curl_global_init once, the first time this function is called.
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::string("cannot start an HTTPS transfer");
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    // libcurl reads both of these counts as seconds.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above ends the transfer with an error before its body is delivered, so
    // take only receives bodies of other answers.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // An answer that declares more than the limit is refused before its body.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return std::nullopt;
    // A reason from on_data (over the limit, or a write error from take) explains the abort better
    // than libcurl's write error.
    if (!sink.failure.empty()) return sink.failure;
    // MAXFILESIZE_LARGE raises this from the declared length, before any body byte arrives.
    if (rc == CURLE_FILESIZE_EXCEEDED)
        return "the answer is larger than " + std::to_string(sink.limit) + " bytes (by its declared length)";
    return std::string(error[0] ? error : curl_easy_strerror(rc));
}

}  // namespace

std::optional<std::string> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const HttpsOptions& options) {
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + dest.string() + ": " + std::strerror(errno);
    Sink sink;
    sink.limit = options.max_bytes;
    // Writes each part in full, going on after short writes and retrying on EINTR. A write error
    // is kept in the Sink and stops the transfer.
    sink.take = [&](const char* data, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                sink.failure = "cannot write " + dest.string() + ": " + std::strerror(errno);
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    auto err = transfer(url, options, sink);
    // A close error counts only when the transfer succeeded; a transfer error is returned as it
    // is.
    if (::close(fd) != 0 && !err) return "cannot write " + dest.string() + ": " + std::strerror(errno);
    return err;
}

FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const HttpsOptions& options) {
    FetchResult result;
    Sink sink;
    sink.limit = max_bytes;
    sink.take = [&](const char* data, std::size_t n) {
        result.body.append(data, n);
        return true;
    };
    if (auto err = transfer(url, options, sink)) {
        // A failed fetch returns no partial body.
        result.body.clear();
        result.error = *err;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace halvex::https_download
