/*
 * Fetches the sidecar's sensor tree over loopback HTTP and keeps the result in a timestamped
 * cache. sidecar_http_snapshot checks staleness under the cache lock, claims
 * SIDECAR_HTTP_FETCH_BUSY so that only one fetch is requested, asks the request thread, then
 * answers whatever is cached. The worker runs fetch_sidecar_http_snapshot, turns exceptions into
 * failures, stores the result with the time, logs only changes between failing and succeeding, and
 * clears the busy flag last. The stop sets stopping before it stops the thread, so a running fetch
 * sees it.
 */
#include "telemetry/sensor_tree_reader.hpp"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compact_json/json_depth.hpp"
#include "http_client/http_client.hpp"
#include "platform/env_number.hpp"
#include "platform/thread_guard.hpp"
#include "telemetry/sensor_tree_walk.hpp"

namespace halvex::telemetry {

namespace {

constexpr auto kCacheMaxAge = std::chrono::seconds(4);

std::string tree_url(const SidecarHttpEndpoint& endpoint) {
    return "http://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/data.json";
}

}  // namespace

std::uint16_t sidecar_http_port_from_env() {
    const auto port = platform::env_whole_number(platform::process_env, "HALVEX_SIDECAR_PORT", 65535);
    // A value of 0, or no usable value, falls back to 8085.
    return port && *port > 0 ? static_cast<std::uint16_t>(*port) : kDefaultSidecarHttpPort;
}

SensorTreeStatics& sensor_tree_statics() {
    // Never destroyed: its fetch thread serves until the process leaves, or until a process that
    // ends by returning from main stops it (stop_sidecar_http_fetches).
    static SensorTreeStatics* instance = [] {
        auto* s = new SensorTreeStatics();
        // The port is read once, on first use; later changes to the environment are not seen.
        s->endpoint.port = sidecar_http_port_from_env();
        return s;
    }();
    return *instance;
}

SidecarHttpSnapshot sidecar_http_snapshot(SensorTreeStatics& statics) {
    bool stale = false;
    {
        auto cache = statics.SIDECAR_HTTP_CACHE.lock();
        if (cache.poisoned()) return {};
        // Strictly older than 4 s counts as stale. An entry stored at t is still fresh at t+4 s
        // and stale at t+5 s.
        stale = !cache->has_value() || statics.now() - (*cache)->stored_at > kCacheMaxAge;
    }
    // exchange answers the previous value, so only the caller that flips false to true asks for a
    // fetch. Callers during a running fetch skip the request.
    if (stale && !statics.SIDECAR_HTTP_FETCH_BUSY.exchange(true)) {
        // No thread this time: the next call tries again.
        if (!statics.fetch_thread.request()) statics.SIDECAR_HTTP_FETCH_BUSY.store(false);
    }
    // Locks again to copy. The fetch runs asynchronously, so the first call usually answers the
    // empty snapshot and a later call gets the fetched one.
    auto cache = statics.SIDECAR_HTTP_CACHE.lock();
    if (cache.poisoned() || !cache->has_value()) return {};
    return (*cache)->snapshot;
}

void run_sidecar_http_fetch(SensorTreeStatics& statics) {
    platform::run_guarded("sidecar_http_fetch", [&statics] { sidecar_http_fetch_worker(statics); });
}

void sidecar_http_fetch_worker(SensorTreeStatics& statics) {
    SidecarHttpSnapshot fresh;
    std::string failure;
    try {
        fresh = fetch_sidecar_http_snapshot(statics.endpoint, &failure, &statics.stopping);
    } catch (const std::bad_alloc&) {
        // Whatever failed counts as a failed fetch, named as it is.
        fresh = {};
        failure = "out of memory while reading the tree";
    } catch (const std::exception& e) {
        fresh = {};
        failure = std::string("the tree could not be read: ") + e.what();
    } catch (...) {
        fresh = {};
        failure = "the tree could not be read: an exception of unknown type";
    }
    // Checked after the fetch returns, because a stop can arrive while it runs.
    if (statics.stopping.load()) {
        // Whatever it read, the reader is going: no result is kept and no change is said.
        statics.SIDECAR_HTTP_FETCH_BUSY.store(false);
        return;
    }
    {
        auto cache = statics.SIDECAR_HTTP_CACHE.lock();
        // A failed fetch also stores its empty snapshot with the current time. The cache then
        // reads as fresh, so the next attempt waits another 4 s.
        if (!cache.poisoned()) *cache = CachedSidecarHttpSnapshot{std::move(fresh), statics.now()};
    }
    const bool failing = !failure.empty();
    // fetch_failing starts false, so a first success logs nothing, while a first failure logs its
    // reason.
    if (failing != statics.fetch_failing && statics.log) {
        const std::string where = tree_url(statics.endpoint);
        statics.log(failing ? "[Telemetry] The sensor tree cannot be read from " + where + ": " + failure
                            : "[Telemetry] The sensor tree is read again from " + where);
    }
    statics.fetch_failing = failing;
    // Cleared only after the cache is written, so no second fetch can be requested before this
    // result lands.
    statics.SIDECAR_HTTP_FETCH_BUSY.store(false);
}

void stop_sidecar_http_fetches(SensorTreeStatics& statics) {
    // The flag is set before the thread is stopped. The running fetch polls it through
    // options.stop, and the worker then discards its result.
    statics.stopping.store(true);
    statics.fetch_thread.stop();
}

SidecarHttpSnapshot fetch_sidecar_http_snapshot(const SidecarHttpEndpoint& endpoint, std::string* failure,
                                                const std::atomic<bool>* stop) {
    std::string ignored;
    // Lets the rest of the function always write a reason, whether or not the caller asked for
    // one.
    std::string& why = failure ? *failure : ignored;
    why.clear();
    http_client::TransferOptions options;
    options.scheme = http_client::Scheme::loopback_http;
    options.accept = "application/json";
    options.connect_timeout = endpoint.timeout;
    options.deadline = endpoint.timeout;
    options.max_bytes = endpoint.max_body_bytes;
    options.stop = stop;
    std::string body;
    http_client::BodySink sink;
    // Each received part is appended. Returning true keeps the transfer going, and the body size
    // is bounded by options.max_bytes.
    sink.on_part = [&body](std::string_view part) {
        body.append(part);
        return true;
    };
    const http_client::TransferResult got = http_client::http_get(tree_url(endpoint), options, sink);
    using Outcome = http_client::TransferResult::Outcome;
    // A transfer that got an HTTP answer but ended with a status outcome is reported with that
    // status text.
    if (got.outcome == Outcome::status) {
        why = "the answer was " + http_client::status_text(got.status);
        return {};
    }
    if (got.outcome != Outcome::ok) {
        why = got.error.empty() ? "the transfer failed" : got.error;
        return {};
    }
    // Nesting depth and NUL bytes are checked on the raw text before any parse, so such answers
    // are rejected without being parsed.
    if (compact_json::json_nesting_exceeds(body, endpoint.max_depth)) {
        why = compact_json::json_nesting_error(endpoint.max_depth);
        return {};
    }
    if (compact_json::json_text_holds_nul(body)) {
        why = compact_json::JSON_NUL_ERROR;
        return {};
    }
    // Parsing without exceptions: bad JSON gives a discarded value instead of throwing.
    auto root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        why = "the answer is not JSON";
        return {};
    }
    // Any well-formed JSON counts, even a bare array or number. read_sensor_tree then marks the
    // snapshot connected with no readings.
    return read_sensor_tree(root);
}

}  // namespace halvex::telemetry
