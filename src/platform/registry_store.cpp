#include "platform/registry_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/json_nesting.hpp"
#include "platform/pipe_write.hpp"
#include "platform/text_file.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace fs = std::filesystem;

namespace {

std::mutex& registry_write_mutex() {
    static std::mutex REGISTRY_WRITE_LOCK;
    return REGISTRY_WRITE_LOCK;
}

enum class ReadState { Missing, Unreadable, Read };

// The hive's document: an object, or nothing when the file is missing or cannot be used.
ReadState read_document(const fs::path& file, nlohmann::json& doc) {
    doc = nlohmann::json::object();
    if (file.empty()) return ReadState::Unreadable;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno == ENOENT ? ReadState::Missing : ReadState::Unreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadState::Unreadable;
    const BoundedText read = read_bounded(fd.get(), MAX_REGISTRY_FILE_BYTES);
    if (read.error != 0 || read.longer) return ReadState::Unreadable;
    const std::string& text = read.text;
    if (platform::json_nesting_exceeds(text) || platform::json_text_holds_nul(text))
        return ReadState::Unreadable;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return ReadState::Unreadable;
    doc = std::move(parsed);
    return ReadState::Read;
}

}  // namespace

std::optional<std::string> RegistryHive::read_string(const std::string& key, const std::string& name) const {
    nlohmann::json doc;
    if (read_document(file_, doc) != ReadState::Read) return std::nullopt;
    auto k = doc.find(key);
    if (k == doc.end() || !k->is_object()) return std::nullopt;
    auto v = k->find(name);
    if (v == k->end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> RegistryHive::write_strings(
    const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) const {
    if (file_.empty()) return std::string("no registry file for this hive");
    std::lock_guard lock(registry_write_mutex());
    nlohmann::json doc;
    // An unreadable or damaged hive is replaced rather than left blocking every write.
    (void)read_document(file_, doc);
    auto& k = doc[key];
    if (!k.is_object()) k = nlohmann::json::object();
    for (const auto& [name, value] : values) k[name] = value;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return ec.message();
    return write_file_atomically(file_, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

RegistryFiles registry_files(const EnvLookup& env) {
    RegistryFiles files;
    if (auto appdata = app_data_dir(env)) files.current_user = fs::path(*appdata) / "Halvex" / "registry.json";
    auto machine = env("HALVEX_MACHINE_REGISTRY");
    files.local_machine = machine && !machine->empty() ? fs::path(*machine) : fs::path("/etc/halvex/registry.json");
    return files;
}

}  // namespace halvex::platform
