#pragma once
// The OpenRGB connection watch: a thread of its own that looks after the client's connection
// while the program sends nothing (a static colour for days). While a connection is held it
// sleeps on it and wakes the moment the server sends something or closes: a device-list notice
// is handed on, and a closed connection (or one that stopped speaking the SDK) is reset at once
// (abortively when the server closed, so that its port is free for the next server). Notices
// that come back to back are one: after handing one on, the watch reads the connection again
// only after kOpenRgbNoticeGap (a close is still seen at once). While no server answers it
// looks for one on a schedule of its own, asking for the internal server before each look: the
// first look after a short pause, each next one after twice the pause before, up to a bound;
// at once when a start of the internal server is due, and soon (at most every
// kOpenRgbNoServerTryGap) when a send found no server.
// A server that answers a look gets the connection and is told on (its catalog is read and the
// lighting pushed). A peer that takes the connection but gives no OpenRGB answer (it closes,
// resets, stays silent or speaks another protocol) is no server: the looks go on, on the same
// growing pauses. Nor do the pauses start over for a server that answers and then loses its
// connection before it served (OpenRgbClient::take_served_loss): only after one that served
// is the next look after the first pause. Sends never wait for a server meanwhile (see
// OpenRgbClient).
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "argb_hardware/openrgb_client.hpp"
#include "platform/doubling_backoff.hpp"
#include "platform/owned_thread.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_hardware {

// The pause before the first look for a server, and the bound its doubling stops at.
inline constexpr milliseconds kOpenRgbLookPause{200};
inline constexpr milliseconds kOpenRgbLookPauseLimit{30000};
// After a device-list notice is handed on, how long the connection is left unread: what the
// server sends meanwhile (notices back to back) is taken in one read after it.
inline constexpr milliseconds kOpenRgbNoticeGap{1000};

struct OpenRgbWatchHooks {
    // A look found a server (after none answered, or after the connection was lost) and the
    // connection is the client's now. Must only hand the work on.
    std::function<void()> server_answered;
    // The server said its device list changed. Must only hand the work on.
    std::function<void()> device_list_changed;
    // Before each look: start the internal server when it may be; true when one was started.
    std::function<bool()> ask_for_server;
    // When a start again of the internal server will be allowed, if one waits for its pause.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> server_start_due;
};

class OpenRgbConnectionWatch {
public:
    OpenRgbConnectionWatch(OpenRgbClient& client, OpenRgbWatchHooks hooks, milliseconds first_pause = kOpenRgbLookPause,
                           milliseconds pause_limit = kOpenRgbLookPauseLimit);
    ~OpenRgbConnectionWatch() { stop(); }
    OpenRgbConnectionWatch(const OpenRgbConnectionWatch&) = delete;
    OpenRgbConnectionWatch& operator=(const OpenRgbConnectionWatch&) = delete;

    // Attaches the watch to the client and starts its thread, unless it runs or was stopped;
    // false when it does not run (stopped, or no thread or wake-up could be had).
    bool start();
    // Ends the watch and waits for its thread; a look under way is cut short (its connection
    // closed). Once stopped it is not started again. From the watch's own thread (a fatal error
    // there running the stop sequence) its thread ends after that, and is joined by whoever
    // destroys the watch.
    void stop();
    bool running() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();
    bool stopping() const;
    // Sleeps until the wake-up is written, the connection (if fd >= 0) has something to say (with
    // `close_only`, only that it closed), or until `until`; true when the connection has.
    bool sleep(int fd, std::optional<Clock::time_point> until, bool close_only = false);
    // One look: the internal server when due, one connect and the handshake.
    bool look(bool& server_started);

    OpenRgbClient& client_;
    const OpenRgbWatchHooks hooks_;
    const milliseconds first_pause_, pause_limit_;
    mutable std::mutex mutex_;
    bool started_ = false;           // under mutex_
    bool stopped_ = false;           // under mutex_
    platform::UniqueFd connecting_;  // the connection a look is making (a second descriptor), under mutex_
    // Declared last: ended before what it works with goes.
    platform::OwnedThread thread_;
};

// The process's watch over openrgb_client(), asking for the process's internal server: started
// by the lighting's first use of the hardware with the lighting's follow-ups, ended by the stop
// sequence (and not started again).
bool start_openrgb_connection_watch(void (*server_answered)(), void (*device_list_changed)());
void stop_openrgb_connection_watch();

}  // namespace halvex::argb_hardware
