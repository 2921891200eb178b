/*
 * Keeps a module-installed flag in two places: registry hives (current user, then machine) and a
 * member of the settings JSON file. A read takes the first hive with a non-empty installed value.
 * Writes go to both hives and ignore failures. Settings writes are read-modify-write under the
 * settings-file lock. record_module_installed sets both flags under one process-wide mutex.
 */
#include "module_status/module_flags.hpp"

#include "platform/ascii_case.hpp"
#include "platform/log_line.hpp"
#include "settings_file/settings_file.hpp"

namespace halvex::module_status {
namespace {

std::string without_trailing_nuls(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Only "1" or "true" in any letter case reads as installed; any other non-empty text reads as not
// installed.
bool reads_as_true(const std::string& text) { return text == "1" || platform::ascii_iequals(text, "true"); }

}  // namespace

std::unique_lock<std::mutex> lock_module_flags() {
    // A function-local static: one mutex for the whole process, built on first use.
    static std::mutex MODULE_FLAGS_LOCK;
    return std::unique_lock<std::mutex>(MODULE_FLAGS_LOCK);
}

void record_module_installed(const platform::RegistryFiles& files, const std::filesystem::path& settings_file,
                             const std::string& install_type) {
    auto lock = lock_module_flags();
    // Settings first, then both hives, all while the flags lock is held.
    write_module_settings_flag(settings_file, true);
    write_module_registry_flags(files, true, install_type);
}

ModuleRegistryFlags read_module_registry_flags(const platform::RegistryFiles& files) {
    for (const auto* file : {&files.current_user, &files.local_machine}) {
        platform::RegistryHive hive(*file);
        std::string installed = without_trailing_nuls(hive.read_string(MODULE_REGISTRY_KEY, INSTALLED_VALUE).value_or(""));
        auto type = hive.read_string(MODULE_REGISTRY_KEY, INSTALL_TYPE_VALUE);
        // An absent or empty value leaves the decision to the next hive. When neither decides,
        // installed stays empty and the type stays Fresh.
        if (installed.empty()) continue;
        ModuleRegistryFlags flags;
        flags.installed = reads_as_true(installed);
        // For example, a current-user value "TRUE\0" with no type gives installed true and type
        // Fresh.
        flags.install_type = type ? without_trailing_nuls(*type) : std::string(FRESH_INSTALL_TYPE);
        return flags;
    }
    return {};
}

void write_module_registry_flags(const platform::RegistryFiles& files, bool installed, const std::string& install_type) {
    for (const auto* file : {&files.current_user, &files.local_machine}) {
        // Without rights the machine's hive fails; that is normal and ignored.
        (void)platform::RegistryHive(*file).write_strings(
            MODULE_REGISTRY_KEY, {{INSTALLED_VALUE, installed ? "true" : "false"}, {INSTALL_TYPE_VALUE, install_type}});
    }
}

std::optional<bool> read_module_settings_flag(const std::filesystem::path& settings_file) {
    std::error_code ec;
    // A missing file gives nothing without loading. The error_code form keeps exists from
    // throwing.
    if (!std::filesystem::exists(settings_file, ec)) return std::nullopt;
    auto loaded = settings_file::load_app_settings(settings_file);
    if (!loaded.ok || !loaded.value.is_object()) return std::nullopt;
    auto it = loaded.value.find(SETTINGS_FLAG_MEMBER);
    // A member that is not a JSON boolean, such as the string "true", also gives nothing.
    if (it == loaded.value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

void write_module_settings_flag(const std::filesystem::path& settings_file, bool installed) {
    auto lock = settings_file::lock_settings_file();
    auto loaded = settings_file::load_app_settings(settings_file);
    // A file that fails to load is replaced by an object holding only this member.
    nlohmann::json doc = loaded.ok ? std::move(loaded.value) : nlohmann::json::object();
    // A loaded document that is not an object is written back unchanged, without the flag.
    if (doc.is_object()) doc[SETTINGS_FLAG_MEMBER] = installed;
    if (auto error = settings_file::write_settings_file(lock, settings_file, doc))
        platform::write_stderr_line("[ARGB Module] Could not record the module's state in " + settings_file.string() +
                                    ": " + *error);
}

}  // namespace halvex::module_status
