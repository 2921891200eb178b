#pragma once
// Key pairs and signatures made at test time with the minisign tool, in a test's own folder
// (unencrypted secret keys that live only as long as the folder).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../platform/test_tree.hpp"

namespace halvex::test {

// Runs a tool found in PATH with its output discarded; answers its exit code (-1 when it
// could not run).
inline int run_tool(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct MinisignKey {
    fs::path public_file, secret_file;
    std::string public_text() const { return read_text(public_file); }
};

// A new key pair named name inside tree.
inline MinisignKey make_minisign_key(const TempTree& tree, const std::string& name) {
    MinisignKey key{tree.path(name + ".pub"), tree.path(name + ".key")};
    run_tool({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    return key;
}

// Signs file with key; answers the signature file's text. legacy: the older kind that signs
// the file itself instead of its BLAKE2b-512 digest.
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy = false,
                                 const std::string& trusted_comment = "halvex test package") {
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args{"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                  "-x",       sig.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (run_tool(args) != 0) return {};
    return read_text(sig);
}

}  // namespace halvex::test
