#include "updater/install_switch.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/process_spawn.hpp"
#include "platform/program_paths.hpp"
#include "updater/package_unpack.hpp"

namespace halvex::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text() { return std::strerror(errno); }

std::string random_suffix() {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 8; ++i) s += chars[rd() % (sizeof chars - 1)];
    return s;
}

// Points root/current at folder_name (a name inside root) with one rename of a fresh link
// over the old one.
std::optional<std::string> point_current_at(const fs::path& root, const std::string& folder_name) {
    const fs::path temp_link = root / (".current-" + random_suffix());
    if (::symlink(folder_name.c_str(), temp_link.c_str()) != 0)
        return "cannot make the new current link: " + errno_text();
    if (::rename(temp_link.c_str(), (root / "current").c_str()) != 0) {
        std::string err = "cannot switch to the new version: " + errno_text();
        ::unlink(temp_link.c_str());
        return err;
    }
    return std::nullopt;
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::syncfs(fd);
    ::close(fd);
}

// Where `current` was before the switch, to go back to when the new version cannot start.
struct Previous {
    bool was_link = false;
    std::string link_target;      // for a link
    std::string exchanged_folder;  // for a folder: the name the old folder now has
};

}  // namespace

std::optional<std::string> install_package(const fs::path& package, const std::string& version,
                                           const InstallTarget& target) {
    if (target.root.empty()) return target.not_updatable_reason;
    const fs::path& root = target.root;
    const fs::path current = root / "current";
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0)
        return "the installation folder " + root.string() + " has no current installation";
    const bool current_is_link = S_ISLNK(st.st_mode);
    if (!current_is_link && !S_ISDIR(st.st_mode)) return current.string() + " is neither a link nor a folder";

    // The version text is a checked semantic version ([0-9A-Za-z.+-]), safe as a name part.
    std::string pattern = (root / ("halvex-" + version + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return "cannot make the folder for the new version: " + errno_text();
    const fs::path fresh = pattern;
    const std::string fresh_name = fresh.filename().string();
    auto discard = [&] {
        std::error_code ec;
        fs::remove_all(fresh, ec);
    };
    ::chmod(fresh.c_str(), 0755);

    if (auto err = unpack_package(package, fresh)) {
        discard();
        return err;
    }
    const fs::path program = fresh / target.executable;
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        discard();
        return "the package holds no program " + target.executable.string();
    }
    sync_folder(fresh);

    Previous previous;
    if (current_is_link) {
        std::error_code ec;
        previous.was_link = true;
        previous.link_target = fs::read_symlink(current, ec).string();
        if (auto err = point_current_at(root, fresh_name)) {
            discard();
            return err;
        }
    } else {
        // A real folder: exchanged with the new one in one step; the old one keeps the name
        // the new one had until it is renamed aside.
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) != 0) {
            std::string err = "cannot switch to the new version: " + errno_text();
            discard();
            return err;
        }
        previous.exchanged_folder = "halvex-previous-" + random_suffix();
        if (::rename(fresh.c_str(), (root / previous.exchanged_folder).c_str()) != 0)
            previous.exchanged_folder = fresh_name;
    }
    sync_folder(root);

    const auto start = target.start_program ? target.start_program : start_detached;
    if (auto err = start(current / target.executable)) {
        // Back to the version that runs now.
        if (previous.was_link) {
            (void)point_current_at(root, previous.link_target);
            discard();
        } else {
            const fs::path old_folder = root / previous.exchanged_folder;
            if (::renameat2(AT_FDCWD, old_folder.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) {
                std::error_code ec;
                fs::remove_all(old_folder, ec);
            }
        }
        return "the new version could not be started: " + *err;
    }
    if (target.exit_program) target.exit_program();
    return std::nullopt;
}

std::optional<std::string> start_detached(const fs::path& program) {
    platform::SpawnOptions options;
    options.program = program.string();
    options.working_dir = program.parent_path().string();
    options.inherit_output = true;
    // The new version outlives us: no parent-death signal, and not recorded, so that the stop
    // sequence on our way out does not end it.
    options.detached = true;
    // It takes this one's place once this one has ended: until then this one is the Halvex that
    // runs for the user, and a new start would only bring it forward.
    options.environment = {std::string(REPLACES_PID_VARIABLE) + "=" + std::to_string(::getpid())};
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    if (!child) return ec.message();
    return std::nullopt;
}

InstallTarget install_target_for_this_process(std::function<void()> exit_program, const platform::EnvLookup& env) {
    InstallTarget target;
    target.exit_program = std::move(exit_program);
    if (auto root = env("HALVEX_INSTALL_ROOT"); root && !root->empty()) {
        target.root = *root;
        return target;
    }
    auto program = platform::program_path();
    if (!program) return target;
    // <root>/current/bin/halvex, with /proc/self/exe naming the folder current points at.
    const fs::path install_folder = fs::path(*program).parent_path().parent_path();
    const fs::path root = install_folder.parent_path();
    std::error_code ec;
    if (fs::exists(root / "current", ec) && fs::equivalent(root / "current", install_folder, ec) && !ec) {
        target.root = root;
        target.executable = fs::path("bin") / fs::path(*program).filename();
    }
    return target;
}

}  // namespace halvex::updater
