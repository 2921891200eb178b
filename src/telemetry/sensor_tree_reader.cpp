#include "telemetry/sensor_tree_reader.hpp"

#include <charconv>
#include <cstdlib>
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
}

std::uint16_t sidecar_http_port_from_env() {
    const auto port = platform::env_whole_number(platform::process_env, "HALVEX_SIDECAR_PORT", 65535);
    return port && *port > 0 ? static_cast<std::uint16_t>(*port) : kDefaultSidecarHttpPort;
}

SensorTreeStatics& sensor_tree_statics() {
    // Never destroyed: its fetch thread serves until the process's last moment.
    static SensorTreeStatics* instance = [] {
        auto* s = new SensorTreeStatics();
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
        stale = !cache->has_value() || statics.now() - (*cache)->stored_at > kCacheMaxAge;
    }
    if (stale && !statics.SIDECAR_HTTP_FETCH_BUSY.exchange(true)) {
        // No thread this time: the next call tries again.
        if (!statics.fetch_thread.request()) statics.SIDECAR_HTTP_FETCH_BUSY.store(false);
    }
    auto cache = statics.SIDECAR_HTTP_CACHE.lock();
    if (cache.poisoned() || !cache->has_value()) return {};
    return (*cache)->snapshot;
}

void run_sidecar_http_fetch(SensorTreeStatics& statics) {
    platform::run_guarded("sidecar_http_fetch", [&statics] { sidecar_http_fetch_worker(statics); });
}

void sidecar_http_fetch_worker(SensorTreeStatics& statics) {
    SidecarHttpSnapshot fresh;
    try {
        fresh = fetch_sidecar_http_snapshot(statics.endpoint);
    } catch (...) {
        fresh = {};  // out of memory while reading the tree: counts as a failed fetch
    }
    {
        auto cache = statics.SIDECAR_HTTP_CACHE.lock();
        if (!cache.poisoned()) *cache = CachedSidecarHttpSnapshot{std::move(fresh), statics.now()};
    }
    statics.SIDECAR_HTTP_FETCH_BUSY.store(false);
}

SidecarHttpSnapshot fetch_sidecar_http_snapshot(const SidecarHttpEndpoint& endpoint) {
    http_client::TransferOptions options;
    options.scheme = http_client::Scheme::loopback_http;
    options.accept = "application/json";
    options.connect_timeout = endpoint.timeout;
    options.deadline = endpoint.timeout;
    options.max_bytes = endpoint.max_body_bytes;
    std::string body;
    http_client::BodySink sink;
    sink.on_part = [&body](std::string_view part) {
        body.append(part);
        return true;
    };
    const std::string url = "http://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/data.json";
    if (http_client::http_get(url, options, sink).outcome != http_client::TransferResult::Outcome::ok) return {};
    if (compact_json::json_nesting_exceeds(body, endpoint.max_depth) || compact_json::json_text_holds_nul(body)) return {};
    auto root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) return {};
    return read_sensor_tree(root);
}

}  // namespace halvex::telemetry
