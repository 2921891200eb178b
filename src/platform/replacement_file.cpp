/*
 * Implements ReplacementFile with a temporary file beside the target. open_replacement_file
 * creates it, write() fills it, and commit() flushes, closes and renames it over the target. The
 * destructor removes the temporary file whenever commit() did not finish.
 */
#include "platform/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace {

std::atomic<unsigned> counter{0};

class PosixReplacementFile final : public ReplacementFile {
public:
    PosixReplacementFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
    ~PosixReplacementFile() override {
        if (!committed_) ::unlink(temp_.c_str());
    }

    int write(const void* data, std::size_t size) override {
        auto* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(fd_.get(), p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    int commit() override {
        // The content reaches disk before the rename makes it visible. If the rename fails,
        // committed_ stays false and the destructor unlinks the temporary file.
        if (::fsync(fd_.get()) != 0) return errno;
        if (::close(fd_.release()) != 0) return errno;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
        committed_ = true;
        return 0;
    }

private:
    std::filesystem::path target_, temp_;
    UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace

ReplacementOpen open_replacement_file(const std::filesystem::path& path, unsigned mode) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The pid and a per-process counter keep names apart across processes and calls: "app.json" in
    // process 4120 first gets ".app.json.part-4120-0".
    const auto temp = folder / ("." + path.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1)));
    // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, instead of writing
    // through it.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {nullptr, errno};
    // Set after creation, so the umask cannot take the execute bit away.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode & 0777)) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return {nullptr, err};
    }
    return {std::make_unique<PosixReplacementFile>(path, temp, std::move(fd)), 0};
}

}  // namespace halvex::platform
