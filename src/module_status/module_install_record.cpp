/*
 * Answers from the file system alone whether the lighting module's install finished, where its
 * staging and set-aside folders go, and whether an install stopped half-way. The record and the
 * two leftover folders are tested with lstat, so a link in their place counts as itself;
 * is_runnable_file alone follows links.
 */
#include "module_status/module_install_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace halvex::module_status {
namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

fs::path beside(const fs::path& module_dir, const char* suffix) {
    // For /a/argb and ".staging" this gives /a/.argb.staging.
    return module_dir.parent_path() / ("." + module_dir.filename().string() + suffix);
}

}  // namespace

bool module_install_complete(const fs::path& folder) {
    struct stat st {};
    const auto record = folder / MODULE_INSTALL_RECORD;
    return ::lstat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path module_staging_dir(const fs::path& module_dir) { return beside(module_dir, ".staging"); }
fs::path module_set_aside_dir(const fs::path& module_dir) { return beside(module_dir, ".previous"); }

bool module_install_interrupted(const fs::path& module_dir) {
    return exists_no_follow(module_staging_dir(module_dir)) || exists_no_follow(module_set_aside_dir(module_dir));
}

bool is_runnable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace halvex::module_status
