/*
 * Implements the single GET on libcurl. http_get builds one easy handle per call, applies the
 * scheme's rules and the time-outs, and wires three callbacks to a Transfer record on its own
 * stack. on_head caps the head. on_body checks the status and declared length at the first body
 * byte, then counts and caps the body and hands each part to the sink. on_progress polls the
 * caller's stop flag. After curl_easy_perform, the reasons the callbacks left in Transfer decide
 * the outcome before libcurl's own error text does.
 */
#include "http_client/http_client.hpp"

#include <curl/curl.h>

#include "loopback_http/status_reason.hpp"

#include <memory>
#include <mutex>

namespace halvex::http_client {
namespace {

// The head of an answer (status line and header lines, of every answer on the way when
// redirects are followed) may take this much; a peer that sends more is left.
constexpr std::uint64_t kMaxHeadBytes = 64 * 1024;

// How far short of the deadline a libcurl time-out may end and still be reported as timed_out.
constexpr std::chrono::milliseconds kDeadlineSlack{20};

// curl_global_init is not thread-safe, so it runs once for all callers; each function here that
// uses libcurl calls this first.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// State the callbacks share through their user pointer; it lives on http_get's stack while
// curl_easy_perform runs. abort_text, status_answer and stopped_by_sink record which check stopped
// the transfer, so the result can tell a cap, a sink's stop and a status answer apart.
struct Transfer {
    CURL* curl = nullptr;
    const TransferOptions* options = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t head_bytes = 0;
    std::uint64_t received = 0;
    bool body_started = false;
    bool status_answer = false;   // stopped at the body of an answer outside 2xx
    bool stopped_by_sink = false;
    std::string abort_text;       // why the transfer was stopped here
};

// The caller's own text wins; otherwise max_bytes 1024 with a declared length gives "the answer is
// larger than 1024 bytes (by its declared length)".
std::string too_large(const TransferOptions& options, bool declared) {
    if (!options.too_large_text.empty()) return options.too_large_text;
    return "the answer is larger than " + std::to_string(options.max_bytes) + " bytes" +
           (declared ? " (by its declared length)" : "");
}

// Nothing when libcurl knows no length (it reports -1), as for an answer without a Content-Length.
std::optional<std::uint64_t> declared_length(CURL* curl) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

// 0 when no answer arrived or the query fails, so successful() is false for it.
long response_code(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool successful(long status) { return status >= 200 && status <= 299; }

// libcurl calls this once per head line, including the lines of each redirect answer, so the cap
// applies to their sum. Returning 0 instead of n makes libcurl abort the transfer.
std::size_t on_head(char*, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->head_bytes += n;
    if (t->head_bytes > kMaxHeadBytes) {
        t->abort_text = "the answer's head is larger than " + std::to_string(kMaxHeadBytes) + " bytes";
        return 0;
    }
    return n;
}

// The first call is the first point where the final status and the declared length are known, so
// both are checked once here, before any byte reaches the sink. Each return of 0 ends the transfer
// and leaves its reason in Transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->body_started) {
        t->body_started = true;
        if (!successful(response_code(t->curl))) {
            t->status_answer = true;  // its body is not wanted
            // The body of the status answer stays unread; http_get sees status_answer and reports
            // Outcome::status.
            return 0;
        }
        const auto total = declared_length(t->curl);
        if (total && *total > t->options->max_bytes) {
            t->abort_text = too_large(*t->options, true);
            return 0;
        }
        if (t->sink->on_total) t->sink->on_total(total);
    }
    t->received += n;
    // Counted whether or not a length was declared. With max_bytes 100, parts of 60 and then 50
    // bytes reach 110, so the second part is refused and the sink has only seen the first 60.
    if (t->received > t->options->max_bytes) {
        t->abort_text = too_large(*t->options, false);
        return 0;
    }
    if (t->sink->on_part && !t->sink->on_part(std::string_view(data, n))) {
        t->stopped_by_sink = true;
        return 0;
    }
    return n;
}

// libcurl's look at the transfer's progress: a set stop flag ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK; a null stop pointer never
    // stops the transfer.
    const auto* t = static_cast<const Transfer*>(user);
    return t->options->stop && t->options->stop->load() ? 1 : 0;
}

// Rounds up to whole seconds, the unit libcurl takes the stall time-out in: 1500 ms gives 2, and
// any value up to 1000 ms gives 1.
long whole_seconds_at_least_one(std::chrono::milliseconds d) {
    return std::max<long>(1, static_cast<long>((d.count() + 999) / 1000));
}

}  // namespace

TransferResult http_get(const std::string& url, const TransferOptions& options, const BodySink& sink) {
    TransferResult result;
    const auto stopped = [&result] {
        result.outcome = TransferResult::Outcome::stopped;
        result.error = "the transfer was stopped";
        return result;
    };
    // A flag that is already set returns before any handle exists, so nothing is sent.
    if (options.stop && options.stop->load()) return stopped();
    init_curl();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        result.error = "the HTTP client could not be set up";
        return result;
    }
    CURL* c = easy.get();
    Transfer t;
    t.curl = c;
    t.options = &options;
    t.sink = &sink;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // A failed append leaves headers null, so the request goes out without an Accept header.
    if (!options.accept.empty()) headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));

    // libcurl writes its detailed message here during the transfer; zeroed so that an empty first
    // byte means it wrote none.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // HTTPS: at most 5 redirects, each one also HTTPS only, TLS 1.2 or newer, and the peer's
    // certificate and host name verified.
    if (options.scheme == Scheme::https) {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy string turns proxy use off, also when one is set in the environment.
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // a peer on this machine is reached directly
    }
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for its time-outs, which matters when transfers run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // With LOW_SPEED_TIME: less than 1 byte per second for that many seconds ends the transfer.
    // This is the stall time-out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds_at_least_one(options.stall_timeout));
    // At least 1 ms, since a 0 here would mean no time limit to libcurl.
    if (options.deadline) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(options.deadline->count())));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_head);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress callbacks run only when there is a flag to poll.
    if (options.stop) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    const auto started = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    result.status = response_code(c);
    // Checked first: the stop in on_body makes rc a write error, but the outcome is the status,
    // not a failure.
    if (t.status_answer) {
        result.outcome = TransferResult::Outcome::status;
        return result;
    }
    // The progress callback's abort code, with the flag set, is the caller's stop.
    if (rc == CURLE_ABORTED_BY_CALLBACK && options.stop && options.stop->load()) return stopped();
    if (rc != CURLE_OK) {
        // A reason the callbacks recorded comes before libcurl's generic write error.
        if (!t.abort_text.empty()) {
            result.error = t.abort_text;
        } else if (t.stopped_by_sink) {
            result.error = "the transfer was stopped";
        } else {
            result.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
            // libcurl's clock starts after ours and may end a few milliseconds short of the
            // deadline; a time-out that near it is the deadline's.
            if (rc == CURLE_OPERATION_TIMEDOUT && options.deadline &&
                std::chrono::steady_clock::now() - started + kDeadlineSlack >= *options.deadline)
                result.outcome = TransferResult::Outcome::timed_out;
        }
        return result;
    }
    // Reached when a status answer had no body, so on_body never ran to flag it: a 404 with an
    // empty body ends here.
    if (!successful(result.status)) {
        result.outcome = TransferResult::Outcome::status;
        return result;
    }
    // An empty successful body never reached on_body, so on_total still gets its one call here.
    if (!t.body_started && sink.on_total) sink.on_total(declared_length(c));
    result.outcome = TransferResult::Outcome::ok;
    return result;
}

// 404 gives "404 Not Found"; numbers outside 100 to 999 are looked up as 0 rather than cut down to
// an int.
std::string status_text(long status) {
    const std::string_view phrase = loopback_http::reason_phrase(status >= 100 && status <= 999 ? static_cast<int>(status) : 0);
    return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(phrase);
}

// A parse failure and a missing host both give an empty string; the part libcurl allocated is
// freed in either case.
std::string url_host(const std::string& url) {
    init_curl();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    std::string host;
    char* part = nullptr;
    if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
        host = part;
    if (part) curl_free(part);
    return host;
}

// True only if the parse and both lookups succeed, the scheme is exactly "https" and the host is
// not empty.
bool is_https_url(const std::string& url) {
    init_curl();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    bool https = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK)
        https = std::string(scheme) == "https" && host && *host;
    if (scheme) curl_free(scheme);
    if (host) curl_free(host);
    return https;
}

}  // namespace halvex::http_client
