#pragma once
// The internal OpenRGB server's slot: the child we started (if any) and its recorded pid,
// which the Conflict Guard spares. The launcher fills both; every stop path empties them, and
// so does the end watch when the server ends by itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/child_end_watch.hpp"
#include "platform/child_slot.hpp"
#include "platform/doubling_backoff.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb_hardware {

// When the internal server may be started again after it ended by itself. A server that keeps
// ending at once (its port still held by the one before it) is started again after a pause
// that doubles up to a bound; one that ran longer than that bound starts the pauses over.
struct OpenRgbServerRestart {
    std::optional<std::chrono::steady_clock::time_point> allowed_from;  // nothing: no start again
    // The pauses, made at the first end from the launch's first pause and bound.
    std::optional<platform::DoublingBackoff> pauses;
    std::chrono::steady_clock::time_point started_at;
    bool stopped = false;  // a stop ran: no start again is ever allowed after it
};

struct OpenRgbServerStatics {
    platform::ChildSlot OPENRGB_SERVER_CHILD;
    // 0 when no internal server runs.
    std::atomic<std::uint32_t> OPENRGB_SERVER_PID{0};
    // Set by the first start that gets past the installed check and the port probe, and never
    // cleared: after that only a restart that the watch allowed starts a server again.
    std::atomic<bool> OPENRGB_SERVER_LAUNCHED{false};
    std::mutex restart_mutex;  // taken after OPENRGB_SERVER_CHILD (or alone), never the other way round
    OpenRgbServerRestart restart;
    // Whether an OpenRGB server answered the last time the program reached for one: the
    // lighting state's openrgb_connected.
    std::atomic<bool> server_answers{false};
    // Whether the server that answered last was our own (it ran when the server answered).
    std::atomic<bool> own_server_answered{false};
    // After the connection to a server that was not ours was lost: our own is not started
    // before this, so that the user's server can come back (under restart_mutex).
    std::optional<std::chrono::steady_clock::time_point> foreign_return_until;
    // Declared last: ended (and its thread joined) before the slot goes.
    platform::ChildEndWatch watch;
};

OpenRgbServerStatics& openrgb_server_statics();

// Ends the internal server when we started one, with whatever it started in its process group
// (SIGTERM, a short grace, then SIGKILL; reaped),
// writing its terminate line, and clears the recorded pid in every case. After a stop the
// server is never started again in this run. It returns only once the end watch of the server
// it found (or found ended) is over, its callback included: nothing of the server's runs on
// after it. Answers the pid that was recorded. Never fails.
std::uint32_t stop_openrgb_server(OpenRgbServerStatics& statics, const platform::LineWriter& out);
std::uint32_t stop_openrgb_server();

// Whether an OpenRGB server answered the last connect the program made to it (false before
// any, after a connect found none, and once the internal server has ended).
bool openrgb_server_answers(const OpenRgbServerStatics& statics);
bool openrgb_server_answers();
void note_openrgb_server_answer(OpenRgbServerStatics& statics, bool answered);

// The connection to the server that answered last was lost (it closed, broke or stopped
// speaking the SDK): no server answers now, and when that server was not ours, our own is not
// started before `grace` has passed from `now`.
void note_openrgb_server_lost(OpenRgbServerStatics& statics, std::chrono::milliseconds grace,
                              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Whether a server that was not ours went less than its grace ago.
bool openrgb_foreign_return_pending(OpenRgbServerStatics& statics, std::chrono::steady_clock::time_point now);

// When a start of the internal server is next allowed, while one is still to be made: a start
// again after it ended by itself, and the end of the grace a server that was not ours has to
// come back; nothing when none is.
std::optional<std::chrono::steady_clock::time_point> openrgb_server_start_due(OpenRgbServerStatics& statics);

}  // namespace halvex::argb_hardware
