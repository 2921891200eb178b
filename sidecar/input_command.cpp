/*
 * Turns one line of standard input into a command, or into the reason for ignoring it, and never
 * throws on bad input. Cheap text checks run before the JSON reader, and the reader itself runs
 * without exceptions. Each action then checks and clamps its own fields.
 */
#include "input_command.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/json_nesting.hpp"

namespace tarnvel {

namespace {

bool is_blank(std::string_view line) {
    // An empty line also counts as blank.
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string shorten(std::string_view line) {
    constexpr std::size_t limit = 80;
    std::string out;
    // Control bytes below 0x20 become '?', so a quoted line cannot break the single error message;
    // all other bytes pass unchanged.
    for (char c : line.substr(0, limit)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    if (line.size() > limit) out += "...";
    return out;
}

}  // namespace

InputCommand parse_input_line(std::string_view line) {
    if (is_blank(line)) return BlankLine{};
    // Both text checks run before parsing. The parse itself returns a discarded value instead of
    // throwing.
    if (halvex::platform::json_nesting_exceeds(line))
        return IgnoredLine{"nested deeper than " + std::to_string(halvex::platform::MAX_JSON_NESTING) + " levels"};
    if (halvex::platform::json_text_holds_nul(line)) return IgnoredLine{"not JSON (holds a NUL byte): " + shorten(line)};
    nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded()) return IgnoredLine{"not JSON: " + shorten(line)};
    if (!value.is_object()) return IgnoredLine{"not a command object: " + shorten(line)};
    auto action = value.find("action");
    if (action == value.end() || !action->is_string()) return IgnoredLine{"no action: " + shorten(line)};
    const std::string& name = action->get_ref<const std::string&>();

    if (name == "set_poll_rate") {
        auto rate = value.find("rate_ms");
        if (rate == value.end() || !rate->is_number()) return IgnoredLine{"set_poll_rate without a number rate_ms"};
        double ms = rate->get<double>();
        if (!std::isfinite(ms)) return IgnoredLine{"set_poll_rate with an unusable rate_ms"};
        // Rounded, then clamped: 50 gives 200, 499.5 gives 500, and 12345.6 gives 10000. NaN and
        // infinities were already turned away above.
        ms = std::clamp(std::round(ms), static_cast<double>(MIN_POLL_RATE_MS), static_cast<double>(MAX_POLL_RATE_MS));
        return SetPollRate{static_cast<long long>(ms)};
    }
    if (name == "set_fan") {
        auto id = value.find("id");
        auto mode = value.find("mode");
        if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
            return IgnoredLine{"set_fan without an id"};
        if (mode == value.end() || !mode->is_string()) return IgnoredLine{"set_fan without a mode"};
        SetFan command;
        command.id = id->get<std::string>();
        const std::string& mode_text = mode->get_ref<const std::string&>();
        if (command.id == "all") command.mode = mode_text == "manual" ? FanMode::Manual : FanMode::Auto;
        else command.mode = mode_text == "auto" ? FanMode::Auto : FanMode::Manual;
        auto speed = value.find("speed");
        // A null speed is treated like a missing one and leaves the default 100. Otherwise 35.5
        // gives 36, -3 gives 0 and 150 gives 100.
        if (speed != value.end() && !speed->is_null()) {
            if (!speed->is_number()) return IgnoredLine{"set_fan with a speed that is not a number"};
            double pct = speed->get<double>();
            if (!std::isfinite(pct)) return IgnoredLine{"set_fan with an unusable speed"};
            command.speed = static_cast<int>(std::clamp(std::round(pct), 0.0, 100.0));
        }
        return command;
    }
    // The action name is shortened like a whole line before it is quoted.
    return IgnoredLine{"unknown action \"" + shorten(name) + "\""};
}

}  // namespace tarnvel
