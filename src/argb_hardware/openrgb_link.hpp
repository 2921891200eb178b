#pragma once
// How this program reaches the OpenRGB server: its address, the connect and I/O time-outs of
// the client and the enumeration, and the retry schedule used while no server answers. The
// program's values are the defaults below; tests shorten the pauses or count them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/program_paths.hpp"
#include "platform/tcp_client.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_hardware {

using std::chrono::milliseconds;

struct OpenRgbTimings {
    milliseconds first_connect{50};        // the sender's first try
    milliseconds enumeration_connect{150}; // the enumeration's first try, and each controller's
    milliseconds retry_sleep{200};         // pause before each retry
    milliseconds retry_connect{100};       // each retry's connect
    int retry_attempts = 30;
    milliseconds last_connect{300};        // the sender's final try, after the retries
    milliseconds handshake_io{250};        // read and write time-outs of the handshake and the count
    milliseconds request_io{200};          // read and write time-outs of a controller request
    milliseconds look_pause{200};          // the connection watch's first pause before it looks
    // How long a connection must have been held, its server's catalog read, for it to have
    // served: only the loss of one that served has the watch look again after its first pause
    // (OpenRgbClient::take_served_loss).
    milliseconds served_hold{5000};
};

// What one scan of the server's controllers may cost at most; a scan that reaches a limit
// keeps the controllers it has read. A server may declare any count and answer at any pace,
// so none of these is left open.
struct OpenRgbScanLimits {
    std::uint32_t max_controllers = 256;                 // controllers asked for, from index 0
    milliseconds budget{10000};                          // from the count's connection to the last description
    std::size_t max_description_bytes_total = 4 << 20;   // all descriptions together
};

// Which server the program talks to: `epoch` moves on whenever the program sees a server go
// (a connection it used is closed or broken, a connect finds nobody, the internal server ends),
// so that what was read of the server before is known to be old. Shared by every copy of a link.
struct OpenRgbServerTrack {
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> epoch{0};
    // The epoch in which the last enumeration that found controllers read them; kNever: none.
    std::atomic<std::uint64_t> described_epoch{kNever};
    // The epoch in which the last enumeration was answered that the server has no controllers
    // (kNever: it found some, or no answer).
    std::atomic<std::uint64_t> listed_none_epoch{kNever};
    void server_gone() { epoch.fetch_add(1); }
};

using Connector = std::function<platform::ConnectResult(const std::string& host, std::uint16_t port, milliseconds)>;
using Sleeper = std::function<void(milliseconds)>;

struct OpenRgbLink {
    std::string host = "127.0.0.1";
    std::uint16_t port = 6742;
    OpenRgbTimings timings;
    OpenRgbScanLimits scan_limits;
    Connector connect = platform::tcp_connect;
    Sleeper sleep;                          // empty: the thread sleeps
    std::function<void()> start_server;     // asks for the internal server; empty: nothing
    std::function<void()> schedule_unanswered;  // told when a whole reconnect schedule went unanswered
    // Told when the held connection is lost (closed, broken, no longer speaking the SDK).
    std::function<void()> connection_lost;
    // Told when the program ends the connection itself (the stop, the module install).
    std::function<void()> connection_dropped;
    // Told after every handshake whether an OpenRGB server answered it (openrgb_handshake_on).
    std::function<void(bool answered)> handshake_done;
    std::shared_ptr<OpenRgbServerTrack> track = std::make_shared<OpenRgbServerTrack>();

    // A connection this program ends goes with platform::tcp_close_connection: in order while the
    // server is up (a reset that meets a write of OpenRGB's ends it: it does not ignore SIGPIPE),
    // abortively once the server has closed first (so that it can bind its port again at once).
    platform::ConnectResult connect_within(milliseconds timeout) const { return connect(host, port, timeout); }
    void note_handshake(bool answered) const {
        if (handshake_done) handshake_done(answered);
    }
    void pause(milliseconds d) const;
    void ask_for_server() const {
        if (start_server) start_server();
    }
    void note_unanswered() const {
        if (schedule_unanswered) schedule_unanswered();
    }
};

// One try of a reconnect schedule, with the connect time-out it is given: the connection
// ready for use, or nothing; `taken` says whether a server took the connection (whatever
// became of the try after that).
struct ReconnectTry {
    std::optional<platform::UniqueFd> ready;
    bool taken = false;
};

// How a caller runs the reconnect schedule.
struct ReconnectPlan {
    milliseconds first_connect{0};               // the first try's connect time-out
    std::optional<milliseconds> last_connect;    // one more try after the retries, if any
    std::function<bool()> stop;                  // asked before each retry: true ends the retries
    std::function<void()> unanswered;            // told when the schedule ends with no connection
};

// The one reconnect schedule of the program: the first try; when a server took that
// connection and the try failed there, nothing more (there is nothing to wait for). When
// nobody took it, the server counts as gone and up to timings.retry_attempts retries follow,
// each after asking for the internal server (a server that ended may be started again while
// this waits) and a pause of timings.retry_sleep, until one gives a connection or `stop`
// says so; then the plan's last try. When none gave a connection, `unanswered` is told.
std::optional<platform::UniqueFd> run_reconnect_schedule(const OpenRgbLink& link, const ReconnectPlan& plan,
                                                         const std::function<ReconnectTry(milliseconds)>& attempt);

// The OpenRGB port: HALVEX_OPENRGB_PORT when it holds a port number (for tests), else 6742.
std::uint16_t openrgb_port(const platform::EnvLookup& env = platform::process_env);

// The program's timings; HALVEX_OPENRGB_RETRIES and HALVEX_OPENRGB_RETRY_PAUSE_MS replace the
// number of retries and the pause before each, HALVEX_OPENRGB_IO_TIMEOUT_MS the read and write
// time-outs of the handshake and the requests (for tests on a loaded machine), and
// HALVEX_OPENRGB_LOOK_PAUSE_MS the connection watch's first pause (for tests).
OpenRgbTimings openrgb_timings(const platform::EnvLookup& env = platform::process_env);

// The process's link: the configured port, the real clock, the internal server's launcher; its
// handshakes record whether an OpenRGB server answered (openrgb_server_answers: only an SDK
// answer counts, not a peer that merely took the connection), and so do a connect that finds
// nobody, a connection dropped and a connection lost (which gives a server that was not ours
// its grace to come back: note_openrgb_server_lost); an unanswered enumeration counts for the
// process's OpenRGB client (its pushes then skip, and its connection watch looks for a server),
// and a handshake that finds a server while the watch looks for one has the watch look at once.
OpenRgbLink process_openrgb_link();

}  // namespace halvex::argb_hardware
