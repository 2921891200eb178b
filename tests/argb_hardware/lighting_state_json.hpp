#pragma once
// Reading the lighting state the program answers get_argb_state with.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::test {

// The device of that name in the state's device list, if there is one.
inline std::optional<nlohmann::json> device_named(const nlohmann::json& state, const std::string& name) {
    for (const auto& d : state.value("devices", nlohmann::json::array()))
        if (d.value("name", "") == name) return d;
    return std::nullopt;
}

}  // namespace halvex::test
