#include "settings_file/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "compact_json/json_depth.hpp"
#include "platform/ascii_case.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_set_aside.hpp"
#include "platform/json_nesting.hpp"
#include "platform/log_line.hpp"
#include "platform/pipe_write.hpp"
#include "platform/program_paths.hpp"
#include "platform/text_file.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::settings_file {
namespace fs = std::filesystem;

namespace {

std::mutex& settings_file_mutex() {
    static std::mutex SETTINGS_FILE_LOCK;
    return SETTINGS_FILE_LOCK;
}

bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The reader's message without its internal "[json.exception.…] " tag.
std::string parse_error_text(const std::exception& e) {
    std::string s = e.what();
    if (!s.empty() && s.front() == '[') {
        auto close = s.find("] ");
        if (close != std::string::npos) s.erase(0, close + 2);
    }
    return s;
}

}  // namespace

SettingsPathInputs settings_path_inputs() {
    SettingsPathInputs in;
    if (auto dir = platform::program_dir()) in.program_dir = fs::path(*dir);
    if (auto appdata = platform::app_data_dir()) in.appdata = fs::path(*appdata);
    return in;
}

bool is_installed_location(const fs::path& program_dir) {
    const std::string plain = program_dir.string();
    if (platform::ascii_icontains(plain, "program files")) return true;
    return plain.starts_with("/usr/") || plain.starts_with("/opt/");
}

fs::path settings_path(const SettingsPathInputs& in) {
    std::error_code ec;
    if (in.program_dir && !is_installed_location(*in.program_dir)) {
        auto beside = *in.program_dir / "settings.json";
        if (fs::exists(beside, ec)) return beside;
    }
    if (in.appdata) {
        auto folder = *in.appdata / "Halvex";
        fs::create_directories(folder, ec);  // a failure shows up in the read or write that follows
        return folder / "settings.json";
    }
    return fs::path("settings.json");
}

std::unique_lock<std::mutex> lock_settings_file() { return std::unique_lock<std::mutex>(settings_file_mutex()); }

namespace {

SettingsResult refused_content(std::string error) {
    SettingsResult r{false, nullptr, std::move(error)};
    r.content_refused = true;
    return r;
}

// Under the settings lock, before the file is replaced: a file whose content the loader
// refuses is kept aside instead of being overwritten.
void keep_refused_file_aside(const fs::path& path) {
    const SettingsResult existing = load_app_settings(path);
    if (existing.ok || !existing.content_refused) return;
    auto aside = platform::set_file_aside(path);
    if (auto* kept = std::get_if<fs::path>(&aside)) {
        platform::write_stderr_line("[Halvex] The settings in " + path.string() + " cannot be read (" + existing.error +
                                    "); the file is kept as " + kept->string() + " and a new one is written");
    } else {
        platform::write_stderr_line("[Halvex] The settings in " + path.string() + " cannot be read (" + existing.error +
                                    ") and could not be kept aside (" + std::get<std::string>(aside) +
                                    "); a new one is written over it");
    }
}

}  // namespace

SettingsResult load_app_settings(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {true, nlohmann::json::object(), {}};
    // Non-blocking open: a FIFO in the file's place must not hold the caller.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {false, nullptr, platform::error_text(errno)};
    if (::fstat(fd.get(), &st) != 0) return {false, nullptr, platform::error_text(errno)};
    if (S_ISDIR(st.st_mode)) return {false, nullptr, platform::error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return {false, nullptr, "settings file is not a regular file"};
    if (static_cast<std::uint64_t>(st.st_size) > MAX_SETTINGS_FILE_BYTES) {
        return refused_content("settings file is too large (" + std::to_string(st.st_size) + " bytes; at most " +
                               std::to_string(MAX_SETTINGS_FILE_BYTES) + " are read)");
    }
    platform::BoundedText read = platform::read_bounded(fd.get(), MAX_SETTINGS_FILE_BYTES);
    if (read.error != 0) return {false, nullptr, platform::error_text(read.error)};
    // The file may grow while we read it.
    if (read.longer) {
        return refused_content("settings file is too large (more than " + std::to_string(MAX_SETTINGS_FILE_BYTES) +
                               " bytes)");
    }
    const std::string& text = read.text;
    if (!valid_utf8(text)) return refused_content("stream did not contain valid UTF-8");
    if (platform::json_nesting_exceeds(text, MAX_SETTINGS_NESTING)) {
        return refused_content("settings file nests deeper than " + std::to_string(MAX_SETTINGS_NESTING) + " levels");
    }
    if (platform::json_text_holds_nul(text)) return refused_content("settings file holds a NUL byte");
    try {
        return {true, nlohmann::json::parse(text), {}};
    } catch (const nlohmann::json::exception& e) {
        return refused_content(parse_error_text(e));
    }
}

std::string settings_text(const nlohmann::json& settings) {
    // nlohmann::json orders object members by key bytes; dump() adds no final newline.
    return settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::variant<std::string, std::string> checked_settings_text(const nlohmann::json& settings) {
    // What the loader would refuse is never written: the old file stays readable instead.
    if (compact_json::json_value_depth(settings, MAX_SETTINGS_NESTING) > MAX_SETTINGS_NESTING) {
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "Settings not saved: they nest deeper than " +
                                        std::to_string(MAX_SETTINGS_NESTING) + " levels");
    }
    auto text = compact_json::dump_json_bounded(settings, 2, MAX_SETTINGS_FILE_BYTES);
    if (!text) {
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "Settings not saved: written out they would be larger than " +
                                        std::to_string(MAX_SETTINGS_FILE_BYTES) + " bytes");
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(*text));
}

std::optional<std::string> write_settings_file(const std::unique_lock<std::mutex>& held, const fs::path& path,
                                               const nlohmann::json& settings) {
    if (!held.owns_lock() || held.mutex() != &settings_file_mutex()) {
        return std::string("settings file written without its lock");
    }
    auto text = checked_settings_text(settings);
    if (text.index() == 1) return std::get<1>(std::move(text));
    keep_refused_file_aside(path);
    return platform::write_file_atomically(path, std::get<0>(text));
}

std::optional<std::string> save_app_settings(const fs::path& path, const nlohmann::json& settings) {
    auto lock = lock_settings_file();
    return write_settings_file(lock, path, settings);
}

}  // namespace halvex::settings_file
