/*
 * Places the lighting module's folder and looks for an OpenRGB executable that the system can
 * start. search_openrgb_exe walks openrgb_search_folders in order and searches each one with the
 * depth-bounded find_openrgb_exe_in, skipping the module folder while its install is unfinished.
 * It then tries the fixed system files. It answers the first startable hit and keeps the first
 * unstartable one for the error text.
 */
#include "module_status/module_places.hpp"

#include <sys/stat.h>

#include <system_error>

#include "module_status/module_install_record.hpp"
#include "platform/program_format.hpp"

namespace halvex::module_status {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxSearchDepth = 4;

// lstat, so a link named openrgb counts even when its target is missing.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<fs::path> default_openrgb_system_files(const platform::EnvLookup& env) {
    if (auto injected = env("HALVEX_OPENRGB_SYSTEM_PATHS")) {
        std::vector<fs::path> files;
        std::size_t start = 0;
        // The <= lets the piece after the last colon be read; empty pieces are dropped, so "a::b:"
        // gives a and b, and an empty value gives no files.
        while (start <= injected->size()) {
            auto end = injected->find(':', start);
            if (end == std::string::npos) end = injected->size();
            if (end > start) files.emplace_back(injected->substr(start, end - start));
            start = end + 1;
        }
        return files;
    }
    return {"/usr/bin/openrgb", "/usr/local/bin/openrgb", "/opt/OpenRGB/openrgb"};
}

ModulePlaces process_module_places() {
    ModulePlaces places;
    if (auto dir = platform::program_dir()) places.program_dir = fs::path(*dir);
    places.system_files = default_openrgb_system_files(platform::process_env);
    return places;
}

fs::path argb_module_dir(const ModulePlaces& places) {
    if (auto base = platform::local_app_data_dir(places.env)) return fs::path(*base) / "Halvex" / "modules" / "argb";
    return fs::path("modules") / "argb";
}

fs::path argb_module_dir() { return argb_module_dir(process_module_places()); }

std::optional<fs::path> find_openrgb_exe_in(const fs::path& folder, int depth) {
    if (depth >= kMaxSearchDepth) return std::nullopt;
    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) return std::nullopt;
    fs::path own = folder / OPENRGB_EXE_NAME;
    // Any entry of that name ends the search of this tree, whatever its type.
    if (entry_exists(own)) return own;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    // A listing error stops the scan of this folder's remaining sub-folders.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || entry_ec) continue;  // follows links; unreadable entries skipped
        if (auto hit = find_openrgb_exe_in(it->path(), depth + 1)) return hit;
    }
    return std::nullopt;
}

std::vector<fs::path> openrgb_search_folders(const ModulePlaces& places) {
    // The module folder comes first, so an accepted module wins over every other copy.
    std::vector<fs::path> folders{argb_module_dir(places)};
    if (places.program_dir && !places.program_dir->empty()) {
        for (const char* sub : {"modules/argb", "bin/openrgb", "resources/bin/openrgb", "resources/openrgb", "openrgb"})
            folders.push_back(*places.program_dir / sub);
    }
    // Relative, so resolved against the current folder when searched.
    for (const char* sub : {"bin/openrgb", "modules/argb", "openrgb"}) folders.emplace_back(sub);
    if (auto base = platform::local_app_data_dir(places.env)) folders.push_back(fs::path(*base) / "Halvex" / "openrgb");
    return folders;
}

OpenRgbSearch search_openrgb_exe(const ModulePlaces& places) {
    OpenRgbSearch search;
    // A hit whose format the system cannot start (a text file made executable, a program for
    // another machine) would fail every start of the server: the search goes on past it.
    auto startable = [&](const fs::path& hit) {
        auto why = platform::program_format_obstacle(hit);
        if (!why) return true;
        if (!search.passed_over) search.passed_over = UnstartableOpenRgb{hit, *why};
        return false;
    };
    const fs::path module_dir = argb_module_dir(places);
    for (const auto& folder : openrgb_search_folders(places)) {
        auto hit = find_openrgb_exe_in(folder, 0);
        if (!hit) continue;
        // The module folder counts once its install completed; without the installer's record
        // (placed by hand, or by an installer that wrote none) when its executable can be run
        // and no install of ours stopped half-way beside it.
        if (folder == module_dir && !module_install_complete(module_dir) &&
            (module_install_interrupted(module_dir) || !is_runnable_file(*hit)))
            continue;
        // startable records only the first unstartable hit; later ones leave passed_over as it is,
        // and the loop goes on to the next folder.
        if (!startable(*hit)) continue;
        search.found = std::move(hit);
        return search;
    }
    // System files are tested as they are, without a tree search, and only after every search
    // folder missed.
    for (const auto& file : places.system_files) {
        std::error_code ec;
        // fs::exists follows links, so a link whose target is missing is passed over here.
        if (!fs::exists(file, ec) || !startable(file)) continue;
        search.found = file;
        return search;
    }
    return search;
}

std::optional<fs::path> find_openrgb_exe(const ModulePlaces& places) { return search_openrgb_exe(places).found; }

std::optional<fs::path> find_openrgb_exe() { return find_openrgb_exe(process_module_places()); }

}  // namespace halvex::module_status
