#pragma once
// The update check's answer to the page, with its JSON form: members in declared order,
// absent texts as null.
#include <optional>
#include <string>

namespace halvex::updater {

struct UpdateInfo {
    bool should_update = false;
    std::string current_version;
    std::optional<std::string> target_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

// One compact JSON object with the five members in order; absent texts written as null.
std::string serialize_update_info(const UpdateInfo& info);

}  // namespace halvex::updater
