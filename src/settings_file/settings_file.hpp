#pragma once
// The page's settings file, settings.json: where it lives, reading it for the page and
// replacing it with what the page sends, through the platform's JSON file store.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace halvex::settings_file {

// What settings_path looks at; the process's own values come from settings_path_inputs().
struct SettingsPathInputs {
    std::optional<std::filesystem::path> program_dir;  // folder of the running program
    std::optional<std::filesystem::path> appdata;      // the per-user configuration folder
};

SettingsPathInputs settings_path_inputs();

// A copy beside the program when one exists there and the program is not in an installed
// location; else settings.json in the Halvex folder under the configuration folder
// (created); else settings.json in the current folder.
std::filesystem::path settings_path(const SettingsPathInputs& inputs);
inline std::filesystem::path settings_path() { return settings_path(settings_path_inputs()); }

// Whether a program folder counts as an installed location, whose settings copy is ignored.
bool is_installed_location(const std::filesystem::path& program_dir);

// Every writer of settings.json holds this lock (the JSON file stores' one lock,
// platform/json_file_store.hpp) across its read-modify-write, so that two writers never
// interleave (the page's save and the lighting-module flag).
std::unique_lock<std::mutex> lock_settings_file();

// A file larger than this is refused rather than read.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 4 * 1024 * 1024;
// Deeper nesting is refused too: writing such a value out would exhaust the stack.
inline constexpr std::size_t MAX_SETTINGS_NESTING = 256;

struct SettingsResult {
    bool ok = true;
    nlohmann::json value;  // the loaded value, when ok
    std::string error;     // the error text, when !ok
    // When !ok: the file was read but what it holds cannot be used (too large, not UTF-8, not
    // JSON); false when it could not be read at all.
    bool content_refused = false;
};

// {} when the file does not exist; an error text when it cannot be read, is not UTF-8, is not
// JSON (a NUL byte anywhere included) or is too large. Never writes.
SettingsResult load_app_settings(const std::filesystem::path& path);
inline SettingsResult load_app_settings() { return load_app_settings(settings_path()); }

// The written form: two-space pretty JSON, members in ascending key order, no final newline.
std::string settings_text(const nlohmann::json& settings);
// The written form (index 0), or (index 1) the error text when the loader would refuse it:
// nesting deeper than MAX_SETTINGS_NESTING, or longer than MAX_SETTINGS_FILE_BYTES (found
// without building the long text).
std::variant<std::string, std::string> checked_settings_text(const nlohmann::json& settings);

// Replaces the whole file with the value's written form, atomically (a value the loader
// would refuse is not written: its error text is answered and the file stays), for a writer that holds
// the settings lock (a read-modify-write of one member takes the lock, loads, changes, writes).
// A file there whose content the loader refuses is first renamed aside
// ("settings.json.rejected-<time>", named in the log), so that what it held is not lost.
std::optional<std::string> write_settings_file(const std::unique_lock<std::mutex>& held,
                                               const std::filesystem::path& path, const nlohmann::json& settings);

// Replaces the whole file with the value's written form (atomically, under the settings
// lock). Answers nothing, or the error text of the failed write.
std::optional<std::string> save_app_settings(const std::filesystem::path& path, const nlohmann::json& settings);
inline std::optional<std::string> save_app_settings(const nlohmann::json& settings) {
    return save_app_settings(settings_path(), settings);
}

}  // namespace halvex::settings_file
