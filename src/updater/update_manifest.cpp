/*
 * Parses the update server's manifest. Cheap size, nesting and NUL checks run before the JSON
 * parse. The required version is read and checked as a semantic version, followed by the optional
 * notes and pub_date. The platform's package entry is read last, and its problems are recorded
 * instead of failing the parse.
 */
#include "updater/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include "platform/json_nesting.hpp"

namespace halvex::updater {

namespace {

// Every parse failure carries the same prefix, and the manifest is left empty.
ManifestParse fail(std::string text) { return {std::nullopt, "invalid update manifest: " + std::move(text)}; }

// An optional text member: absent or null gives nothing; another type is an error.
bool optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out, std::string& error) {
    auto it = object.find(key);
    // Absent and null members are treated the same, leaving out unset.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
        error = std::string("\"") + key + "\" is not a text";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

void read_package(const nlohmann::json& root, UpdateManifest& m) {
    auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object()) {
        m.package_error = "the update manifest lists no platforms";
        return;
    }
    auto entry = platforms->find(PLATFORM_KEY);
    if (entry == platforms->end() || !entry->is_object()) {
        m.package_error = std::string("the update manifest offers no package for ") + PLATFORM_KEY;
        return;
    }
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
        m.package_error = std::string("the ") + PLATFORM_KEY + " package has no text \"url\" and \"signature\"";
        return;
    }
    m.package = PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

ManifestParse parse_update_manifest(std::string_view text) {
    if (text.size() > MAX_MANIFEST_BYTES) return fail("larger than 1 MiB");
    if (platform::json_nesting_exceeds(text, MAX_MANIFEST_NESTING)) return fail("nested too deeply");
    if (platform::json_text_holds_nul(text)) return fail("holds a NUL byte");
    // Parsing without exceptions marks malformed text as discarded instead of throwing.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded()) return fail("not JSON");
    if (!root.is_object()) return fail("not a JSON object");

    UpdateManifest m;
    auto version = root.find("version");
    if (version == root.end() || !version->is_string()) return fail("no text \"version\"");
    m.version_text = version->get<std::string>();
    auto parsed = app_config::parse_semantic_version(m.version_text);
    if (!parsed) return fail("\"" + m.version_text + "\" is not a semantic version");
    m.version = *parsed;

    std::string error;
    if (!optional_text(root, "notes", m.notes, error)) return fail(error);
    std::optional<std::string> date;
    // The date is first read as plain text, so a wrong type and an unreadable date give different
    // errors.
    if (!optional_text(root, "pub_date", date, error)) return fail(error);
    if (date) {
        m.pub_date = parse_rfc3339(*date);
        if (!m.pub_date) return fail("\"pub_date\" is not an RFC 3339 date-time");
    }
    // A missing or bad package entry does not fail the parse, so a version that is not newer can
    // still be reported as no update; the caller uses package_error only when an update is due.
    read_package(root, m);
    return {std::move(m), {}};
}

}  // namespace halvex::updater
