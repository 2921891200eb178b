/*
 * Carries out the all-or-nothing swap of the module folder and the clean-up after an interrupted
 * one. The swap flushes the staged tree, writes the record last, then renames staging into place:
 * a plain rename when no module exists, an atomic exchange where supported, else moving the old
 * folder aside first. The clean-up takes the same folder lock, restores a set-aside folder and
 * deletes the leftovers.
 */
#include "argb_module/module_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <system_error>
#include <vector>

#include "module_status/module_install_record.hpp"
#include "platform/replacement_file.hpp"

namespace halvex::argb_module {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// A bare name such as "module" has no parent, so its siblings and the lock live in ".".
fs::path parent_or_current(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

void sync_folder(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Flushing the folder itself makes the renames and new entries in it durable; a folder that
    // cannot be opened is skipped.
    if (fd) (void)::fsync(fd.get());
}

// The staged folders' entries reach the disk before the record does (each file was flushed
// when it was put in place).
void sync_folders_below(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) sync_folder(it->path());
    }
    sync_folder(root);
}

std::optional<std::string> write_record(const fs::path& staging, const std::string& text) {
    auto opened = platform::open_replacement_file(staging / module_status::MODULE_INSTALL_RECORD, 0644);
    if (!opened.file) return "cannot write the install record: " + errno_text(opened.error);
    if (int err = opened.file->write(text.data(), text.size())) return "cannot write the install record: " + errno_text(err);
    if (int err = opened.file->commit()) return "cannot write the install record: " + errno_text(err);
    return std::nullopt;
}

// The replacement files' temporary names: ".<name>.part-<pid>-<n>".
bool is_part_file(const std::string& name) {
    // ".openrgb.part-4312-0" matches; ".x.part-12" does not, since both the pid and the counter
    // are required.
    static const std::regex part(R"(\..+\.part-[0-9]+-[0-9]+)");
    return std::regex_match(name, part);
}

}  // namespace

fs::path module_download_path(const fs::path& module_dir) {
    const fs::path name = "halvex-argb-module-download.zip";
    fs::path parent = module_dir.parent_path();
    // For /opt/app/module the package is /opt/app/halvex-argb-module-download.zip; for a bare
    // "module" it goes inside module.
    return parent.empty() ? module_dir / name : parent / name;
}

StagingPlaces staging_places(const fs::path& module_dir) {
    return {module_dir, module_status::module_staging_dir(module_dir), module_status::module_set_aside_dir(module_dir),
            module_download_path(module_dir)};
}

std::optional<InstallLock> InstallLock::try_take(const fs::path& module_dir) {
    // The lock sits on the parent folder, because the module folder itself is renamed and replaced
    // during a swap.
    platform::UniqueFd fd(::open(parent_or_current(module_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // An EINTR retries; any other failure, such as the lock being held elsewhere, gives nothing.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return InstallLock(std::move(fd));
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::optional<std::string> swap_in_staged_module(const StagingPlaces& p, const std::string& record_text) {
    sync_folders_below(p.staging);
    // Staged entries are flushed, then the record is written, then the staging folder is flushed,
    // all before any rename exposes the new content.
    if (auto err = write_record(p.staging, record_text)) return err;
    sync_folder(p.staging);
    const fs::path folder = parent_or_current(p.module_dir);

    if (!exists_no_follow(p.module_dir)) {
        if (::rename(p.staging.c_str(), p.module_dir.c_str()) != 0)
            return "cannot put the module folder in place: " + errno_text(errno);
        sync_folder(folder);
        return std::nullopt;
    }
    // The exchange swaps both names in one step, so the module path names a complete folder
    // throughout; afterwards staging holds the old module.
    if (::renameat2(AT_FDCWD, p.staging.c_str(), AT_FDCWD, p.module_dir.c_str(), RENAME_EXCHANGE) == 0) {
        sync_folder(folder);
        remove_quietly(p.staging);  // now the old module
        return std::nullopt;
    }
    // Only these errors mean the exchange is unsupported; any other fails here with the module
    // folder untouched.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return "cannot put the module folder in place: " + errno_text(errno);
    // A file system without exchange: the old folder goes aside first, and comes back when the
    // new one cannot take its place (the clean-up at start does the same after a crash here).
    remove_quietly(p.previous);
    if (::rename(p.module_dir.c_str(), p.previous.c_str()) != 0)
        return "cannot put the module folder in place: " + errno_text(errno);
    if (::rename(p.staging.c_str(), p.module_dir.c_str()) != 0) {
        const int err = errno;
        (void)::rename(p.previous.c_str(), p.module_dir.c_str());
        return "cannot put the module folder in place: " + errno_text(err);
    }
    sync_folder(folder);
    remove_quietly(p.previous);
    return std::nullopt;
}

void clean_up_interrupted_install(const fs::path& module_dir, const platform::LineWriter& log) {
    // No lock means an install is running now, so what lies around is still in use.
    auto lock = InstallLock::try_take(module_dir);
    if (!lock) return;
    const StagingPlaces p = staging_places(module_dir);
    // A missing module folder beside a present previous folder means a run stopped between the two
    // renames of the fallback swap.
    if (!exists_no_follow(p.module_dir) && exists_no_follow(p.previous)) {
        if (::rename(p.previous.c_str(), p.module_dir.c_str()) == 0 && log)
            log("[ARGB Module] Restored the module folder that an interrupted install had set aside.");
    }
    bool removed = false;
    for (const fs::path& leftover : {p.staging, p.previous, p.download}) {
        if (!exists_no_follow(leftover)) continue;
        remove_quietly(leftover);
        removed = true;
    }
    std::error_code ec;
    std::vector<fs::path> parts;
    for (auto it = fs::recursive_directory_iterator(p.module_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code type_ec;
        // Paths are collected first and removed after the walk, so deletions do not disturb the
        // iterator.
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec) && is_part_file(it->path().filename().string()))
            parts.push_back(it->path());
    }
    for (const auto& part : parts) removed = fs::remove(part, ec) || removed;
    if (removed && log) log("[ARGB Module] Removed what an interrupted module install left behind.");
}

}  // namespace halvex::argb_module
