/*
 * Starts a program apart from this process's signal setup and process group, and finds executables
 * along a colon-separated folder list. spawn_visible answers the child's pid with a pidfd, or the
 * error code posix_spawn gave.
 */
#include "platform/visible_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

namespace halvex::platform {

SpawnResult spawn_visible(const std::vector<std::string>& argv) {
    if (argv.empty()) return {std::nullopt, EINVAL};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The c_str pointers stay valid while argv is unchanged; the const_cast only fits
    // posix_spawn's char* const[] parameter.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Our threads block the termination signals for the signal thread; the child must not.
    posix_spawnattr_setsigmask(&attr, &none);
    // Every signal is reset to its default action in the child, so signals this process ignores
    // are not ignored there.
    posix_spawnattr_setsigdefault(&attr, &all);
    // Process group 0 puts the child in a new group named by its own pid, so signals sent to this
    // process's group do not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // A name without a slash is looked up along PATH, as execvp does.
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, argv[0].c_str(), nullptr, &attr, args.data(), environ)
                 : posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return {std::nullopt, rc};

    ChildProcess child;
    child.pid = pid;
    child.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return {std::move(child), 0};
}

std::optional<std::string> find_executable(const std::string& name, const std::string& path_list) {
    std::stringstream folders(path_list);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Empty entries, as in "a::b", are skipped rather than taken as the current folder.
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + name;
        // The first folder in list order with an executable candidate wins.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace halvex::platform
