#include "argb_module/module_records.hpp"

#include <charconv>
#include <cmath>

namespace halvex::argb_module {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    return *s;
}

}  // namespace

nlohmann::ordered_json f32_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest text that reads back as this float, read as a double: the writer then
    // prints that same short text (0.85, not 0.8500000238418579), whole values as 1.0.
    // Both conversions are independent of the locale.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    double widened = 0.0;
    std::from_chars(buf, res.ptr, widened);
    return widened;
}

nlohmann::ordered_json to_json(const ArgbModuleStatus& s) {
    nlohmann::ordered_json j;
    j["installed"] = s.installed;
    j["install_type"] = s.install_type;
    j["module_path"] = optional_text(s.module_path);
    j["package_size_mb"] = f32_json(s.package_size_mb);
    j["version"] = s.version;
    j["is_corrupted"] = s.is_corrupted;
    j["error_message"] = optional_text(s.error_message);
    return j;
}

nlohmann::ordered_json to_json(const ArgbDownloadProgress& p) {
    nlohmann::ordered_json j;
    j["phase"] = p.phase;
    j["bytes_received"] = p.bytes_received;
    j["total_bytes"] = p.total_bytes;
    j["percent"] = f32_json(p.percent);
    j["speed_mbps"] = f32_json(p.speed_mbps);
    j["message"] = p.message;
    return j;
}

}  // namespace halvex::argb_module
