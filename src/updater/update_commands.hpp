#pragma once
// The bodies of the page's two update commands, check_app_update and
// download_and_install_update, on top of the updater.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "updater/update_info.hpp"
#include "updater/updater.hpp"

namespace halvex::updater {

// ok: body is the JSON reply; otherwise body is the error text.
struct UpdateCommandResult {
    bool ok = false;
    std::string body;
};

inline constexpr std::chrono::seconds UPDATE_CHECK_DEADLINE{4};

UpdateCommandResult check_app_update(const UpdaterSettings& settings,
                                     std::chrono::steady_clock::duration deadline = UPDATE_CHECK_DEADLINE);

// emit sends one event to the page: its name and its JSON payload.
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;
UpdateCommandResult download_and_install_update(const UpdaterSettings& settings, const EmitFn& emit);

// The download's percentage after counter bytes: min(100, counter / total * 100) in 64-bit
// floating point, or 0 without a declared total or with a total of 0.
double download_percentage(std::uint64_t counter, std::optional<std::uint64_t> total);

}  // namespace halvex::updater
