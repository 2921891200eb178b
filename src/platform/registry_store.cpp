/*
 * Reads and writes one hive's JSON file through a JsonFileStore built on each call with the
 * registry's size and nesting limits. It also locates the two hive files from the environment.
 */
#include "platform/registry_store.hpp"

#include <system_error>

#include "platform/json_file_store.hpp"

namespace halvex::platform {
namespace fs = std::filesystem;

namespace {

JsonFileStore hive_store(const fs::path& file) {
    return JsonFileStore(file, JsonFileRules{"registry file", MAX_REGISTRY_FILE_BYTES, MAX_JSON_NESTING, true});
}

}  // namespace

std::optional<std::string> RegistryHive::read_string(const std::string& key, const std::string& name) const {
    const JsonFileRead doc = hive_store(file_).read();
    // Reads without the stores' lock. Any file state other than read, such as a missing or refused
    // file, answers nothing.
    if (doc.state != JsonFileRead::State::read) return std::nullopt;
    auto k = doc.value.find(key);
    if (k == doc.value.end() || !k->is_object()) return std::nullopt;
    auto v = k->find(name);
    if (v == k->end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> RegistryHive::write_strings(
    const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) const {
    if (file_.empty()) return std::string("no registry file for this hive");
    const JsonFileStore store = hive_store(file_);
    // The lock is held from the read through the write, so a value added by another writer under
    // that lock cannot be lost in between.
    auto held = JsonFileStore::lock();
    JsonFileRead now = store.read();
    // A hive that cannot be used is replaced rather than left blocking every write (one whose
    // content is refused is kept aside first).
    nlohmann::json doc = now.state == JsonFileRead::State::read ? std::move(now.value) : nlohmann::json::object();
    auto& k = doc[key];
    // A key holding something other than an object is replaced by an empty object, which drops
    // that value. A name given twice keeps its last value.
    if (!k.is_object()) k = nlohmann::json::object();
    for (const auto& [name, value] : values) k[name] = value;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return ec.message();
    // Invalid UTF-8 in a value is replaced while dumping rather than throwing.
    return store.write(held, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

RegistryFiles registry_files(const EnvLookup& env) {
    RegistryFiles files;
    if (auto appdata = app_data_dir(env)) files.current_user = fs::path(*appdata) / "Halvex" / "registry.json";
    auto machine = env("HALVEX_MACHINE_REGISTRY");
    files.local_machine = machine && !machine->empty() ? fs::path(*machine) : fs::path("/etc/halvex/registry.json");
    return files;
}

}  // namespace halvex::platform
