#include "platform/private_runtime_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/pipe_write.hpp"
#include "platform/quoted_path.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace {

namespace fs = std::filesystem;

// Why entries made in base might not stay ours, or nothing. own: base is this user's, and only
// this user may write to it (else it is a shared folder with the sticky bit).
std::optional<std::string> base_refusal(const std::string& base, bool& own) {
    own = false;
    if (base.empty() || base.front() != '/') return quoted_path(base) + " is not an absolute path";
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0) return quoted_path(base) + ": " + error_text(errno);
    if (!S_ISDIR(st.st_mode)) return quoted_path(base) + " is not a folder";
    own = st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (own || (st.st_mode & S_ISVTX)) return std::nullopt;
    return quoted_path(base) + " may be changed by other users";
}

// The folder itself: made for this user alone, or found as one of this user's (closed to others
// when it was not).
std::variant<fs::path, std::string> own_folder(const fs::path& folder) {
    const std::string shown = quoted_path(folder.string());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return shown + ": " + error_text(errno);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return shown + (errno == ELOOP || errno == ENOTDIR ? " is not a folder" : ": " + error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return shown + ": " + error_text(errno);
    if (st.st_uid != ::geteuid()) return shown + " belongs to another user";
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return shown + ": " + error_text(errno);
    return folder;
}

}  // namespace

std::variant<fs::path, std::string> private_runtime_folder(const std::string& name, const EnvLookup& env) {
    std::string runtime_refusal;
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        bool own = false;
        auto refusal = base_refusal(*runtime, own);
        if (!refusal && own) return own_folder(fs::path(*runtime) / name);
        runtime_refusal = refusal ? *refusal : quoted_path(*runtime) + " is not this user's own";
        runtime_refusal = "XDG_RUNTIME_DIR " + runtime_refusal + "; ";
    }
    auto tmp = env("TMPDIR");
    const std::string base = tmp && !tmp->empty() ? *tmp : "/tmp";
    bool own = false;
    if (auto refusal = base_refusal(base, own)) return runtime_refusal + *refusal;
    return own_folder(fs::path(base) / (name + "-" + std::to_string(::geteuid())));
}

}  // namespace halvex::platform
