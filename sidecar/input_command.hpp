#pragma once
// The command lines the application writes to the sidecar's standard input:
//   {"action":"set_fan","id":"cpu-fan-header","mode":"manual","speed":35}
//   {"action":"set_poll_rate","rate_ms":500}
#include <string>
#include <string_view>
#include <variant>

namespace tarnvel {

inline constexpr long long MIN_POLL_RATE_MS = 200;
inline constexpr long long MAX_POLL_RATE_MS = 10000;

struct BlankLine {};

struct SetPollRate {
    long long rate_ms = 1000;  // clamped to MIN_POLL_RATE_MS..MAX_POLL_RATE_MS
};

enum class FanMode { Manual, Auto };

struct SetFan {
    std::string id;    // a fan id, or "all"
    FanMode mode = FanMode::Auto;
    int speed = 100;   // percent, clamped to 0..100
};

struct IgnoredLine {
    std::string reason;  // for the one message on standard error
};

using InputCommand = std::variant<BlankLine, SetPollRate, SetFan, IgnoredLine>;

// Mode texts follow the application's own reading of them: for one fan, exactly "auto" is
// automatic and any other text manual; for "all", exactly "manual" is manual and any other
// text automatic. A missing speed is 100.
InputCommand parse_input_line(std::string_view line);

}  // namespace tarnvel
