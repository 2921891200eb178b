#pragma once
// The sidecar's sensor tree, served over loopback HTTP as "/data.json", read through a
// cache: callers get the cached snapshot at once, and a background thread (one for the
// reader's whole life, asked again each time) refreshes it, at most one fetch at a time, when
// it is missing or older than 4 s. The reader's stop ends a fetch under way and the thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/guarded.hpp"
#include "platform/log_line.hpp"
#include "platform/request_thread.hpp"
#include "telemetry/sensor_tree_snapshot.hpp"

namespace halvex::telemetry {

inline constexpr std::uint16_t kDefaultSidecarHttpPort = 8085;

// Where and how the tree is fetched.
struct SidecarHttpEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = kDefaultSidecarHttpPort;
    std::chrono::milliseconds timeout{250};
    // A local peer that is broken or hostile cannot make the reader hold more than this.
    std::size_t max_body_bytes = 8u << 20;
    std::size_t max_depth = 256;
};

// HALVEX_SIDECAR_PORT when it holds a port number (1-65535), else 8085.
std::uint16_t sidecar_http_port_from_env();

struct CachedSidecarHttpSnapshot {
    SidecarHttpSnapshot snapshot;
    std::chrono::steady_clock::time_point stored_at;
};

struct SensorTreeStatics;

// The fetch thread's job: sidecar_http_fetch_worker inside the thread guard.
void run_sidecar_http_fetch(SensorTreeStatics& statics);

struct SensorTreeStatics {
    platform::Guarded<std::optional<CachedSidecarHttpSnapshot>> SIDECAR_HTTP_CACHE;
    std::atomic<bool> SIDECAR_HTTP_FETCH_BUSY{false};
    SidecarHttpEndpoint endpoint;
    // Where a change of the fetches' state is said: the first failure after a success (or
    // at the start) with its reason, and the first success after failures; not every cycle.
    platform::LineWriter log = platform::write_stderr_line;
    bool fetch_failing = false;  // the last fetch failed (used by the fetches only)
    // Set by the stop: a fetch under way ends, and none starts any more.
    std::atomic<bool> stopping{false};
    // The monotonic clock; tests move it forward instead of waiting.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // The fetch thread, started by the first fetch. Declared last: it is ended (after its
    // running fetch) before anything it uses goes.
    platform::RequestThread fetch_thread{"sensor-tree", [this] { run_sidecar_http_fetch(*this); }};
};

// The process instance, fetching from 127.0.0.1 on the port of sidecar_http_port_from_env().
SensorTreeStatics& sensor_tree_statics();

// Never blocks on the network: a copy of the cached snapshot (the empty one while none is
// cached); starts a background fetch when the cache is missing or stale.
SidecarHttpSnapshot sidecar_http_snapshot(SensorTreeStatics& statics);
inline SidecarHttpSnapshot sidecar_http_snapshot() { return sidecar_http_snapshot(sensor_tree_statics()); }

// One fetch of the fetch thread: fetches, stores the result with the current instant, says a
// change of the fetches' state in the log, then clears SIDECAR_HTTP_FETCH_BUSY. A fetch ended
// by the reader's stop stores and says nothing.
void sidecar_http_fetch_worker(SensorTreeStatics& statics);

// Ends the reader's fetches for good: a fetch under way is stopped whatever its time limit
// (within about a second while the sidecar is silent), the fetch thread is joined, and no fetch
// starts afterwards (the cached snapshot is answered as it stands). For a process that ends by
// returning from main: no fetch may run on while the libraries it uses are torn down.
void stop_sidecar_http_fetches(SensorTreeStatics& statics);
inline void stop_sidecar_http_fetches() { stop_sidecar_http_fetches(sensor_tree_statics()); }

// One fetch and walk; every failure gives the empty snapshot, and its reason in *failure when
// asked (emptied when the tree was read). A set *stop ends it as a failure.
SidecarHttpSnapshot fetch_sidecar_http_snapshot(const SidecarHttpEndpoint& endpoint, std::string* failure = nullptr,
                                                const std::atomic<bool>* stop = nullptr);

}  // namespace halvex::telemetry
