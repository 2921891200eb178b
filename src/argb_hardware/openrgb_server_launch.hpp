#pragma once
// Starting the internal OpenRGB server: headless, from the lighting module, listening on the
// loopback address only, only when nothing answers on the SDK port, and never once the stop
// sequence has begun. It is never waited for; callers that need it retry their connects. It
// is watched: a server that ends by itself is reaped at once, its slot emptied and the end
// written out, and a start once a bounded pause has passed starts it again (its port may
// still be held by the server before it for up to a minute); the OpenRGB connection watch
// asks for that start by itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "argb_hardware/openrgb_link.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb_hardware {

inline constexpr const char* OPENRGB_EXE_MISSING_LINE =
    "[ARGB Engine] OpenRGB executable not present. Modular install required.";

// The pause before the first start again after the server ended by itself, and its bound.
inline constexpr milliseconds kOpenRgbRestartPause{2000};
inline constexpr milliseconds kOpenRgbRestartPauseLimit{30000};
// How long a server that was not ours (the user's own) has to come back after its connection
// was lost, before ours may take the port: a user's server restarted must find it free.
inline constexpr milliseconds kOpenRgbForeignServerGrace{30000};

// What a start looks at; the process's own from process_openrgb_server_launch().
struct OpenRgbServerLaunch {
    std::function<bool()> module_installed;
    std::function<std::optional<std::filesystem::path>()> find_exe;
    std::string host = "127.0.0.1";
    std::uint16_t port = 6742;
    milliseconds probe_timeout{50};
    milliseconds restart_pause = kOpenRgbRestartPause;
    milliseconds restart_pause_limit = kOpenRgbRestartPauseLimit;
    std::function<std::chrono::steady_clock::time_point()> now;  // empty: steady_clock
    platform::LineWriter out;  // standard output
    platform::LineWriter err;  // standard error
    // Told once the server that ended by itself is reaped and out of the slot, before a start
    // again is allowed; it must take no lock a start may hold (it runs on the end watch's
    // thread, which a start waits for).
    std::function<void()> on_ended;
    // Told once a server was started (spawned); it must take no lock (a start holds the slot's).
    std::function<void()> on_started;
    // False once the stop sequence has begun: nothing is started then. Empty: always true.
    std::function<bool()> services_running;
};

// The process's launch; HALVEX_OPENRGB_RESTART_PAUSE_MS replaces the first pause before a
// start again (for tests). Its services_running is SERVICES_RUNNING; its on_ended has the
// OpenRGB connection watch look for the server, its on_started has the OpenRGB client try the
// new server (OpenRgbClient::note_own_server_started).
OpenRgbServerLaunch process_openrgb_server_launch();

// The process's grace for a server that was not ours: kOpenRgbForeignServerGrace, or
// HALVEX_OPENRGB_FOREIGN_GRACE_MS (for tests).
milliseconds openrgb_foreign_server_grace(const platform::EnvLookup& env = platform::process_env);

// The arguments after the executable's path: --server --server-port <port> --server-host
// 127.0.0.1 --noautoconnect. OpenRGB listens on every address unless told otherwise, and 0.9
// cannot take --server-host beside an option it reads after detection (--profile among them):
// it then prints its help and ends once detection is done. Without --noautoconnect it first
// joins any server on the default port as a client and then serves nothing of its own.
std::vector<std::string> openrgb_server_arguments(std::uint16_t port);

// True when a server was started (spawned). Nothing is started while a server that was not
// ours has its grace to come back (note_openrgb_server_lost).
bool start_openrgb_server(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch);
bool start_openrgb_server();

// The line written when the internal server ended by itself, from its wait status.
std::string openrgb_server_ended_line(std::uint32_t pid, std::optional<int> wait_status);

}  // namespace halvex::argb_hardware
