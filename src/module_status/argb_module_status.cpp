/*
 * Writes the module status as one compact JSON object through JsonObjectWriter, members in a fixed
 * order, with absent optionals written as literal null.
 */
#include "module_status/argb_module_status.hpp"

#include "lib/compact_json.hpp"

namespace halvex::module_status {

std::string serialize_argb_module_status(const ArgbModuleStatus& s) {
    std::string out;
    out.reserve(192);
    {
        lib::JsonObjectWriter w(out);
        w.boolean("installed", s.installed);
        w.text("install_type", s.install_type);
        if (s.module_path) w.text("module_path", *s.module_path);
        else w.key("module_path") += "null";
        w.f32("package_size_mb", s.package_size_mb);
        w.text("version", s.version);
        w.boolean("is_corrupted", s.is_corrupted);
        if (s.error_message) w.text("error_message", *s.error_message);
        else w.key("error_message") += "null";
    }
    return out;
}

}  // namespace halvex::module_status
