#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <variant>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"
#include "platform/file_set_aside.hpp"
#include "platform/log_line.hpp"
#include "platform/pipe_write.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace {

std::atomic<unsigned> temp_counter{0};

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The pid in a temporary name of ours, ".<name>.tmp-<pid>-<n>", or 0 for any other name.
pid_t temp_file_pid(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return 0;
    const auto at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at == 0) return 0;
    std::string_view rest = name.substr(at + 5);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
    // Digits only in both numbers (no sign).
    const std::string_view pid_text = rest.substr(0, dash);
    if (!is_ascii_digit(pid_text.front()) || !is_ascii_digit(rest[dash + 1])) return 0;
    const auto pid = parse_decimal<pid_t>(pid_text);
    if (!pid || *pid <= 0 || !parse_decimal<unsigned>(rest.substr(dash + 1))) return 0;
    return *pid;
}

// A folder in the place of the file (not through a link): it would refuse every write for good,
// so it is renamed aside like a refused file ("<name>.rejected-<time>", named in the log) and
// nothing it holds is lost. Answers the error that ends the write when it cannot be moved.
std::optional<std::string> set_folder_in_the_way_aside(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto aside = set_file_aside(path);
    if (auto* kept = std::get_if<std::filesystem::path>(&aside)) {
        write_stderr_line("[Halvex] A folder stood where the file " + path.string() + " is written; it is kept as " +
                          kept->string() + " and the file is written");
        return std::nullopt;
    }
    return "a folder stands where the file is written and could not be moved away (" + std::get<std::string>(aside) +
           "): remove or rename the folder " + path.string();
}

// Folders already cleared by this process: each is looked at once, at its first write.
std::mutex cleared_mutex;
std::set<std::string> cleared_folders;

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t pid = temp_file_pid(name);
        // Only a file a process that is gone left behind: a writer that still runs (this one
        // included) is never disturbed.
        if (pid == 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& given, std::string_view content) {
    // A link is followed, so that the file it names is replaced and the link stays.
    std::filesystem::path path = given;
    std::error_code ec;
    if (std::filesystem::is_symlink(given, ec)) {
        auto target = std::filesystem::weakly_canonical(given, ec);
        if (!ec) path = target;
    }
    if (auto error = set_folder_in_the_way_aside(given)) return error;
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // A link's target is not ours to move.
        if (S_ISDIR(st.st_mode))
            return "the link " + given.string() + " names the folder " + path.string() + ": point it at a file or remove it";
        if (::access(path.c_str(), W_OK) != 0) return error_text(errno);
        mode = st.st_mode & 07777;
    }
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    {
        std::lock_guard lock(cleared_mutex);
        if (cleared_folders.insert(folder.string()).second) (void)remove_stale_temp_files(folder);
    }
    const auto temp = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                std::to_string(temp_counter.fetch_add(1)));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return error_text(errno);
    int err = write_all(fd.get(), content);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0 && ::close(fd.release()) != 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return error_text(err);
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return std::nullopt;
}

}  // namespace halvex::platform
