/*
 * Performs one HTTPS GET with libcurl and reports it as a FetchResult. https_fetch checks the
 * address, configures an easy handle restricted to HTTPS, then drives it through a multi handle in
 * a loop that waits in steps of up to 50 ms, so the request's cancel signal is checked between
 * steps. The header and body callbacks share one Transfer record: on_header keeps the last
 * answer's status, reason and declared length, and on_body uses them to skip non-2xx bodies,
 * enforce the size cap and stream parts to the caller.
 */
#include "updater/https_fetch.hpp"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace halvex::updater {
namespace {

// curl_global_init must run before other libcurl use and is not thread-safe, so every entry point
// here calls this first and call_once makes only the first caller run it.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-call state shared by the two callbacks through the header and write data pointers; it lives
// on https_fetch's stack for the whole transfer.
struct Transfer {
    const FetchRequest* request = nullptr;
    long status = 0;
    std::string reason;
    std::optional<std::uint64_t> declared_total;
    bool headers_done = false;
    bool started_body = false;
    std::uint64_t received = 0;
    std::string abort_text;  // set when we stop the transfer ourselves
};

// Header lines arrive with their CRLF ending, so the tail also drops \r and \n; for example "
// 1234\r\n" becomes "1234".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Header names are case-insensitive, so "Content-Length:" and "content-length:" both match; a line
// shorter than the prefix never matches.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Header lines of every answer on the way (redirects too): a status line starts each one
// afresh, so what is kept belongs to the last answer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (iequals_prefix(line, "HTTP/")) {
        t->reason.clear();
        t->declared_total.reset();
        // Example: "HTTP/1.1 404 Not Found\r\n" gives rest "404 Not Found\r\n", code "404" and
        // reason "Not Found"; "HTTP/2 200\r\n" has no second space, so the code is "200" after
        // trimming and the reason is empty.
        std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        auto space = rest.find(' ');
        std::string_view code = trim(rest.substr(0, space));
        long status = 0;
        auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
        // A code that is not wholly numeric leaves status 0, which later counts as non-2xx.
        t->status = (ec == std::errc() && end == code.data() + code.size()) ? status : 0;
        t->reason = std::string(trim(space == std::string_view::npos ? std::string_view() : rest.substr(space + 1)));
    } else if (iequals_prefix(line, "content-length:")) {
        // 15 is the length of "content-length:"; an empty value, or one with any trailing
        // non-digit, drops the declared size instead of keeping a wrong one.
        std::string_view value = trim(line.substr(15));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
            t->declared_total = n;
        else
            t->declared_total.reset();
    }
    // Returning anything other than the full byte count would make libcurl abort the transfer.
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The first body call is where the final answer's headers are known, so the one-time checks
    // and the on_total call happen here.
    if (!t->started_body) {
        t->started_body = true;
        if (t->status < 200 || t->status > 299) return n;  // not looked at
        // A declared size over the cap aborts before any part reaches on_part; with the default
        // cap of 1u << 20 (1048576), "Content-Length: 2000000" fails at once with too_large_text.
        if (t->declared_total && *t->declared_total > t->request->max_body_bytes) {
            t->abort_text = t->request->too_large_text;
            return CURL_WRITEFUNC_ERROR;
        }
        if (t->request->on_total) t->request->on_total(t->declared_total);
    }
    // Bodies of non-2xx answers are consumed and dropped without counting toward the cap.
    if (t->status < 200 || t->status > 299) return n;
    t->received += n;
    // The running total also catches answers that declare no size, or that send more than they
    // declared.
    if (t->received > t->request->max_body_bytes) {
        t->abort_text = t->request->too_large_text;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->request->on_part && !t->request->on_part(std::string_view(data, n))) {
        // A message already set by an earlier abort is kept; otherwise a generic text stands in
        // for the write error libcurl will report.
        if (t->abort_text.empty()) t->abort_text = "the download was stopped";
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Example: (404, "") gives "404 Not Found", (404, "Nope") gives "404 Nope", and (418, "") gives
// just "418".
std::string status_text(long status, const std::string& reason) {
    if (!reason.empty()) return std::to_string(status) + " " + reason;
    const char* usual = "";
    switch (status) {
        case 400: usual = "Bad Request"; break;
        case 401: usual = "Unauthorized"; break;
        case 403: usual = "Forbidden"; break;
        case 404: usual = "Not Found"; break;
        case 410: usual = "Gone"; break;
        case 429: usual = "Too Many Requests"; break;
        case 500: usual = "Internal Server Error"; break;
        case 502: usual = "Bad Gateway"; break;
        case 503: usual = "Service Unavailable"; break;
        case 504: usual = "Gateway Timeout"; break;
        default: return std::to_string(status);
    }
    return std::to_string(status) + " " + usual;
}

std::string url_host(const std::string& url) {
    init_curl();
    CURLU* u = curl_url();
    std::string host;
    char* part = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
        curl_free(part);
    }
    if (u) curl_url_cleanup(u);
    return host;
}

bool is_https_url(const std::string& url) {
    init_curl();
    CURLU* u = curl_url();
    bool https = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
        https = std::string(scheme) == "https" && host && *host;
    if (scheme) curl_free(scheme);
    if (host) curl_free(host);
    if (u) curl_url_cleanup(u);
    return https;
}

FetchResult https_fetch(const FetchRequest& request) {
    init_curl();
    FetchResult result;
    // The scheme is checked before any handle exists, so a non-HTTPS address fails without any
    // network activity.
    if (!is_https_url(request.url)) {
        result.error = "the address is not an HTTPS address";
        return result;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.error = "the HTTP client could not be set up";
        return result;
    }
    Transfer t;
    t.request = &request;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (!request.accept.empty())
        headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

    CURL* c = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Both the first request and every redirect target are limited to HTTPS, and at most five
    // redirects are followed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps libcurl from using signals for its timeouts, which matters when fetches run on threads
    // other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A peer that stops sending altogether does not hold the dialog forever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With a limit of 1 byte/s over 60 s, the transfer fails once it has averaged under one byte
    // per second for a whole minute.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    curl_multi_add_handle(multi.get(), c);
    int running = 1;
    CURLcode done_code = CURLE_OK;
    bool done = false;
    while (!done) {
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            result.error = curl_multi_strerror(mc);
            curl_multi_remove_handle(multi.get(), c);
            return result;
        }
        // A transfer that has completed is taken even when the deadline has passed meanwhile.
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                done_code = msg->data.result;
            }
        }
        if (done) break;
        if (request.cancel && request.cancel->due()) {
            curl_multi_remove_handle(multi.get(), c);
            result.outcome = FetchResult::Outcome::cancelled;
            return result;
        }
        // Waits up to 50 ms for socket activity, which bounds how long a raised cancel signal or a
        // passed deadline goes unnoticed between checks.
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi.get(), c);

    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    result.reason = t.reason;
    // A failure caused by the callbacks reports their own text, since libcurl itself would only
    // report a write error.
    if (done_code != CURLE_OK) {
        if (!t.abort_text.empty())
            result.error = t.abort_text;
        else
            result.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(done_code));
        return result;
    }
    if (result.status < 200 || result.status > 299) {
        result.outcome = FetchResult::Outcome::status;
        return result;
    }
    // A 2xx answer with no body, such as one with "Content-Length: 0", never reaches on_body, so
    // on_total still gets its single call here.
    if (!t.started_body && request.on_total) request.on_total(t.declared_total);
    result.outcome = FetchResult::Outcome::ok;
    return result;
}

}  // namespace halvex::updater
