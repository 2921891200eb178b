/*
 * Finds, reads and writes settings.json for the page. settings_path picks the file, and
 * load_app_settings sorts the store's read outcome into a SettingsResult. Writes pass
 * checked_settings_text first, so a value the loader would refuse never replaces the file, and
 * then reach the store while the caller holds the lock from lock_settings_file.
 */
#include "settings_file/settings_file.hpp"

#include <system_error>

#include "compact_json/json_depth.hpp"
#include "platform/ascii_case.hpp"
#include "platform/json_file_store.hpp"
#include "platform/program_paths.hpp"

namespace halvex::settings_file {
namespace fs = std::filesystem;

namespace {

// Every read and every write builds its store with these same limits, so the writer and the loader
// judge a file alike.
platform::JsonFileStore settings_store(const fs::path& path) {
    return platform::JsonFileStore(
        path, platform::JsonFileRules{"settings file", MAX_SETTINGS_FILE_BYTES, MAX_SETTINGS_NESTING, false});
}

}  // namespace

SettingsPathInputs settings_path_inputs() {
    SettingsPathInputs in;
    if (auto dir = platform::program_dir()) in.program_dir = fs::path(*dir);
    if (auto appdata = platform::app_data_dir()) in.appdata = fs::path(*appdata);
    return in;
}

// The match is case-insensitive anywhere in the path, or a /usr/ or /opt/ prefix: "/opt/halvex"
// counts as installed, while "/usr" alone, lacking the trailing slash, does not.
bool is_installed_location(const fs::path& program_dir) {
    const std::string plain = program_dir.string();
    if (platform::ascii_icontains(plain, "program files")) return true;
    return plain.starts_with("/usr/") || plain.starts_with("/opt/");
}

fs::path settings_path(const SettingsPathInputs& in) {
    std::error_code ec;
    // The copy beside the program wins only when it already exists; none is ever created there.
    if (in.program_dir && !is_installed_location(*in.program_dir)) {
        auto beside = *in.program_dir / "settings.json";
        if (fs::exists(beside, ec)) return beside;
    }
    if (in.appdata) {
        auto folder = *in.appdata / "Halvex";
        fs::create_directories(folder, ec);  // a failure shows up in the read or write that follows
        return folder / "settings.json";
    }
    // With neither folder known, the path is relative and resolves against the current working
    // folder.
    return fs::path("settings.json");
}

std::unique_lock<std::mutex> lock_settings_file() { return platform::JsonFileStore::lock(); }

SettingsResult load_app_settings(const fs::path& path) {
    platform::JsonFileRead read = settings_store(path).read();
    // A missing file is a success carrying the store's value; only refused content sets
    // content_refused.
    switch (read.state) {
        case platform::JsonFileRead::State::missing:
        case platform::JsonFileRead::State::read:
            return {true, std::move(read.value), {}};
        case platform::JsonFileRead::State::unreadable:
            return {false, nullptr, std::move(read.error)};
        case platform::JsonFileRead::State::refused:
            break;
    }
    SettingsResult r{false, nullptr, std::move(read.error)};
    r.content_refused = true;
    return r;
}

std::string settings_text(const nlohmann::json& settings) {
    // nlohmann::json orders object members by key bytes; dump() adds no final newline.
    return settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Both alternatives are std::string, so a plain string could not pick one; every return names its
// index, 0 for the text and 1 for the error.
std::variant<std::string, std::string> checked_settings_text(const nlohmann::json& settings) {
    // What the loader would refuse is never written: the old file stays readable instead.
    if (compact_json::json_value_depth(settings, MAX_SETTINGS_NESTING) > MAX_SETTINGS_NESTING) {
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "Settings not saved: they nest deeper than " +
                                        std::to_string(MAX_SETTINGS_NESTING) + " levels");
    }
    // An empty answer means the two-space pretty text would exceed MAX_SETTINGS_FILE_BYTES.
    auto text = compact_json::dump_json_bounded(settings, 2, MAX_SETTINGS_FILE_BYTES);
    if (!text) {
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "Settings not saved: written out they would be larger than " +
                                        std::to_string(MAX_SETTINGS_FILE_BYTES) + " bytes");
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(*text));
}

// held only shows that the caller already holds the settings lock; the text check runs before the
// store writes, so a refused value leaves the existing file as it was.
std::optional<std::string> write_settings_file(const std::unique_lock<std::mutex>& held, const fs::path& path,
                                               const nlohmann::json& settings) {
    const platform::JsonFileStore store = settings_store(path);
    auto text = checked_settings_text(settings);
    if (text.index() == 1) return std::get<1>(std::move(text));
    return store.write(held, std::get<0>(text));
}

std::optional<std::string> save_app_settings(const fs::path& path, const nlohmann::json& settings) {
    // The lock lives until the function returns, so it covers the whole write.
    auto lock = lock_settings_file();
    return write_settings_file(lock, path, settings);
}

}  // namespace halvex::settings_file
