/*
 * Formats the sidecar's two commands as newline-ended compact JSON and writes a line to the
 * sidecar's standard input under the pipe slot's lock.
 */
#include "sidecar_channel/sidecar_command.hpp"

#include <nlohmann/json.hpp>

#include "platform/pipe_write.hpp"

namespace halvex::sidecar_channel {

std::string fan_command_line(const std::string& fan_id, const std::string& mode, std::uint32_t speed) {
    // nlohmann::json keeps object members sorted by key.
    nlohmann::json j{{"action", "set_fan"}, {"id", fan_id}, {"mode", mode}, {"speed", speed}};
    // The replace handler turns invalid UTF-8 in fan_id or mode into U+FFFD instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string poll_command_line(std::uint64_t rate_ms) {
    nlohmann::json j{{"action", "set_poll_rate"}, {"rate_ms", rate_ms}};
    return j.dump() + "\n";
}

SidecarWriteResult write_sidecar_line(process_state::ProcessStatics& statics, const std::string& line) {
    auto lock = statics.SIDECAR_STDIN.lock();
    // The checks run in order before the descriptor is used: a poisoned lock, then an empty slot,
    // then an invalid descriptor.
    if (lock.poisoned() || !lock->has_value() || !(*lock)->valid()) return {SidecarWrite::NoPipe, {}};
    int err = platform::write_all_no_sigpipe((*lock)->get(), line);
    if (err != 0) return {SidecarWrite::Failed, platform::error_text(err)};
    return {SidecarWrite::Written, {}};
}

}  // namespace halvex::sidecar_channel
