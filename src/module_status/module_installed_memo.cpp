/*
 * Keeps the module check's last answer and repeats the full check only when that answer may have
 * changed. module_check_folders derives the folders to watch from the same environment the check
 * reads. installed() renews that watch just before each full check and counts the calls in
 * between, so a change no notice reports is still caught within kModuleRecheckCalls calls.
 */
#include "module_status/module_installed_memo.hpp"

#include <mutex>
#include <set>
#include <system_error>

namespace halvex::module_status {
namespace fs = std::filesystem;

namespace {

constexpr int kSearchDepth = 4;  // as find_openrgb_exe_in: the folder and three levels below

fs::path nearest_existing(fs::path path) {
    std::error_code ec;
    // absolute() answers an empty path on error, which skips the loop and leaves "/".
    path = fs::absolute(path, ec).lexically_normal();
    while (!path.empty()) {
        if (fs::is_directory(path, ec)) return path;
        // The root is its own parent, so this break is what ends the climb.
        if (path == path.root_path()) break;
        path = path.parent_path();
    }
    return fs::path("/");
}

void add_search_tree(const fs::path& folder, int depth, std::set<fs::path>& out) {
    // Depth 0 is the folder itself, so four levels are inserted, the same limit
    // find_openrgb_exe_in stops at.
    if (depth >= kSearchDepth) return;
    out.insert(folder);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && !entry_ec) add_search_tree(it->path(), depth + 1, out);
    }
}

}  // namespace

std::vector<fs::path> module_check_folders(const ModuleStatusEnv& env) {
    std::set<fs::path> folders;
    for (const fs::path& file : {env.registry.current_user, env.registry.local_machine})
        if (!file.empty()) folders.insert(nearest_existing(file.parent_path()));
    if (env.settings_path) folders.insert(nearest_existing(env.settings_path().parent_path()));
    if (env.places.program_dir && !env.places.program_dir->empty())
        folders.insert(nearest_existing(*env.places.program_dir));  // settings.json beside the program
    for (const fs::path& file : env.places.system_files) folders.insert(nearest_existing(file.parent_path()));
    for (const fs::path& folder : openrgb_search_folders(env.places)) {
        const fs::path at = nearest_existing(folder);
        std::error_code ec;
        const fs::path whole = fs::absolute(folder, ec).lexically_normal();
        // Only a search folder that exists has its tree added; a missing one is watched through
        // its nearest existing ancestor, where its creation appears.
        if (at == whole) {
            add_search_tree(at, 0, folders);
            folders.insert(nearest_existing(at.parent_path()));  // the folder renamed or replaced by a link
        } else {
            folders.insert(at);
        }
    }
    return {folders.begin(), folders.end()};
}

bool ModuleInstalledMemo::installed() {
    ++calls_since_check_;
    // installed_ is empty until a check has finished, so the first call always checks.
    const bool stale = !installed_ || calls_since_check_ >= kModuleRecheckCalls || !watch_ || watch_->changed();
    if (!stale) return *installed_;
    // Watched before the check: a change while it runs is noticed by the next call.
    watch_.emplace();
    // A folder that cannot be watched is passed over; the call count still bounds how long a
    // change there goes unseen.
    for (const fs::path& folder : module_check_folders(env_)) (void)watch_->watch(folder);
    installed_ = check_argb_module_status(env_).installed;
    calls_since_check_ = 0;
    ++checks_;
    return *installed_;
}

bool argb_module_installed_memo() {
    // Never destroyed: asked from threads that may still run while the process exits.
    static auto* const mutex = new std::mutex();
    static auto* const memo = new ModuleInstalledMemo(process_module_status_env());
    std::lock_guard lock(*mutex);
    return memo->installed();
}

}  // namespace halvex::module_status
