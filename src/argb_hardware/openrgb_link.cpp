/*
 * Supplies the OpenRGB link's behaviour: a sleep that tests can replace, the one reconnect
 * schedule, environment overrides for the port and timings, and the process link, whose callbacks
 * report each connect, handshake and loss to the process's server record and its OpenRGB client.
 * run_reconnect_schedule calls back the attempt it is given, bumping the track's epoch and asking
 * for the internal server between tries.
 */
#include "argb_hardware/openrgb_link.hpp"

#include <thread>

#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_server_launch.hpp"
#include "platform/env_number.hpp"

namespace halvex::argb_hardware {

void OpenRgbLink::pause(milliseconds d) const {
    // An injected sleeper replaces the real sleep, so tests can count or skip the pauses.
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

std::optional<platform::UniqueFd> run_reconnect_schedule(const OpenRgbLink& link, const ReconnectPlan& plan,
                                                         const std::function<ReconnectTry(milliseconds)>& attempt) {
    ReconnectTry tried = attempt(plan.first_connect);
    // A server took the first connection but the try failed there: nothing is retried and the
    // epoch stays as it is.
    if (tried.ready || tried.taken) return std::move(tried.ready);
    link.track->server_gone();
    // With retry_attempts at 0, only the first try and the plan's last try run.
    for (int n = 0; n < link.timings.retry_attempts; ++n) {
        if (plan.stop && plan.stop()) break;
        link.ask_for_server();
        link.pause(link.timings.retry_sleep);
        tried = attempt(link.timings.retry_connect);
        // On a retry only a ready connection ends the loop; a try that was taken but failed goes
        // on retrying.
        if (tried.ready) return std::move(tried.ready);
    }
    if (plan.last_connect)
        if (tried = attempt(*plan.last_connect); tried.ready) return std::move(tried.ready);
    // Also reached when stop ended the retries early and the last try gave nothing.
    if (plan.unanswered) plan.unanswered();
    return std::nullopt;
}

namespace {

std::optional<unsigned> whole_number(const platform::EnvLookup& env, const char* name, unsigned max) {
    auto value = platform::env_whole_number(env, name, max);
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
}

}  // namespace

std::uint16_t openrgb_port(const platform::EnvLookup& env) {
    auto port = whole_number(env, "HALVEX_OPENRGB_PORT", 65535);
    // Port 0, or a value that cannot be read as a port number, falls back to 6742.
    return port && *port > 0 ? static_cast<std::uint16_t>(*port) : 6742;
}

OpenRgbTimings openrgb_timings(const platform::EnvLookup& env) {
    OpenRgbTimings t;
    if (auto n = whole_number(env, "HALVEX_OPENRGB_RETRIES", 1000)) t.retry_attempts = static_cast<int>(*n);
    if (auto ms = whole_number(env, "HALVEX_OPENRGB_RETRY_PAUSE_MS", 60000)) t.retry_sleep = milliseconds(*ms);
    // A zero time-out is ignored; a set value gives the handshake and the controller requests the
    // same time-out.
    if (auto ms = whole_number(env, "HALVEX_OPENRGB_IO_TIMEOUT_MS", 60000); ms && *ms > 0)
        t.handshake_io = t.request_io = milliseconds(*ms);
    if (auto ms = whole_number(env, "HALVEX_OPENRGB_LOOK_PAUSE_MS", 600000); ms && *ms > 0) t.look_pause = milliseconds(*ms);
    return t;
}

OpenRgbLink process_openrgb_link() {
    OpenRgbLink link;
    link.port = openrgb_port();
    link.timings = openrgb_timings();
    link.start_server = [] { start_openrgb_server(); };
    // Every handshake says whether a server answers now (the lighting state's
    // openrgb_connected), and so does a connect that finds nobody.
    link.connect = [](const std::string& host, std::uint16_t port, milliseconds timeout) {
        auto connected = platform::tcp_connect(host, port, timeout);
        if (!std::holds_alternative<platform::UniqueFd>(connected)) note_openrgb_server_answer(openrgb_server_statics(), false);
        return connected;
    };
    link.handshake_done = [](bool answered) {
        note_openrgb_server_answer(openrgb_server_statics(), answered);
        // A server found while the watch looks for one has the watch look at once rather than
        // after its pause.
        if (answered && openrgb_client().looking()) openrgb_client().ask_to_look_now();
    };
    link.schedule_unanswered = [] {
        openrgb_client().note_unanswered_schedule();
        openrgb_client().start_looking();
    };
    link.connection_lost = [] {
        note_openrgb_server_lost(openrgb_server_statics(), openrgb_foreign_server_grace());
    };
    link.connection_dropped = [] { note_openrgb_server_answer(openrgb_server_statics(), false); };
    return link;
}

}  // namespace halvex::argb_hardware
