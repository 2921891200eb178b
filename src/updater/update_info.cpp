#include "updater/update_info.hpp"

namespace halvex::updater {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    return *s;
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateInfo& u) {
    nlohmann::ordered_json j;
    j["should_update"] = u.should_update;
    j["current_version"] = u.current_version;
    j["target_version"] = text_or_null(u.target_version);
    j["notes"] = text_or_null(u.notes);
    j["date"] = text_or_null(u.date);
    return j;
}

}  // namespace halvex::updater
