/*
 * Writes UpdateInfo as one compact JSON object through a JsonObjectWriter that appends to out; the
 * writer lives in its own block, which ends before out is returned.
 */
#include "updater/update_info.hpp"

#include "compact_json/compact_json.hpp"

namespace halvex::updater {
namespace {

void optional_text(compact_json::JsonObjectWriter& w, std::string_view name, const std::optional<std::string>& text) {
    // An absent text becomes the literal null written directly after its key.
    if (text) w.text(name, *text);
    else w.key(name) += "null";
}

}  // namespace

std::string serialize_update_info(const UpdateInfo& u) {
    std::string out;
    {
        compact_json::JsonObjectWriter w(out);
        w.boolean("should_update", u.should_update);
        w.text("current_version", u.current_version);
        optional_text(w, "target_version", u.target_version);
        optional_text(w, "notes", u.notes);
        optional_text(w, "date", u.date);
    }
    return out;
}

}  // namespace halvex::updater
