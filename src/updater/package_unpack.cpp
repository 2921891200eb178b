/*
 * Unpacks a gzip-compressed tar package with libarchive into an existing folder, stopping at the
 * first problem and answering its reason. unpack_package walks the entry headers in order and
 * checks each name with checked_entry_name. It refuses links and special entries, and makes parent
 * folders through make_folders. Each file is created exclusively and filled by write_entry. The
 * entry count and the running byte total are shared across all entries, so both limits apply to
 * the whole package rather than to one file.
 */
#include "updater/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace halvex::updater {
namespace {

// Lets the unique_ptr in unpack_package free the reader on every early return, including the error
// returns inside the loop.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string unpack_errno_text() { return std::strerror(errno); }

// Makes every missing folder of relative (a checked name) below root; never follows links
// (none are ever made here, and an existing non-folder is refused).
std::optional<std::string> make_folders(const std::filesystem::path& root, const std::string& relative) {
    std::filesystem::path at = root;
    std::size_t start = 0;
    while (start < relative.size()) {
        auto slash = relative.find('/', start);
        std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        at /= part;
        // Each path component is made in turn; EEXIST is accepted only when lstat, which does not
        // follow links, shows a real folder. A file or a symbolic link at that spot is refused.
        if (::mkdir(at.c_str(), 0755) != 0) {
            if (errno != EEXIST) return "cannot make folder " + relative + ": " + unpack_errno_text();
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return "the package names " + relative + " both as a file and as a folder";
        }
        // A name without a further slash ends the walk, so "a/b" makes root/a and then root/a/b.
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return std::nullopt;
}

// Copies the current entry's data in 64 KiB chunks; total is the package-wide byte count kept by
// the caller across all files.
std::optional<std::string> write_entry(archive* a, int fd, const std::string& name, std::uint64_t& total,
                                       const UnpackLimits& limits) {
    std::vector<char> buf(1 << 16);
    while (true) {
        la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
        if (n < 0) return "the package is damaged at " + name + ": " + archive_error_string(a);
        if (n == 0) return std::nullopt;
        total += static_cast<std::uint64_t>(n);
        // The limit is checked before the chunk is written, so a chunk that crosses it is never
        // stored: with the default 2 GiB limit, the first chunk that goes past it fails the whole
        // unpack.
        if (total > limits.max_total_bytes) return std::string("the package unpacks to more than its size limit");
        const char* p = buf.data();
        la_ssize_t left = n;
        // write may store less than asked, so the loop writes the rest; a write interrupted by a
        // signal is simply retried.
        while (left > 0) {
            ssize_t w = ::write(fd, p, static_cast<std::size_t>(left));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return "cannot write " + name + ": " + unpack_errno_text();
            p += w;
            left -= w;
        }
    }
}

}  // namespace

std::optional<std::string> checked_entry_name(const std::string& raw) {
    // Rejects empty names, names over 4096 bytes and absolute names before splitting; an embedded
    // NUL is refused next.
    if (raw.empty() || raw.size() > 4096 || raw.front() == '/') return std::nullopt;
    if (raw.find('\0') != std::string::npos) return std::nullopt;
    std::string out;
    std::size_t start = 0;
    // Using <= lets a trailing slash yield one last empty part, which is dropped like "." and
    // doubled slashes: "./a//b/" becomes "a/b", and "./" alone becomes the empty name for the
    // folder itself.
    while (start <= raw.size()) {
        auto slash = raw.find('/', start);
        std::string part = raw.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Any ".." part is refused even if it would stay inside, so "a/../b" fails.
        if (part == "..") return std::nullopt;
        if (part.size() > 255) return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::optional<std::string> unpack_package(const std::filesystem::path& package, const std::filesystem::path& to,
                                          const UnpackLimits& limits) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::string("the archive reader could not be set up");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::string("the package is not a .tar.gz archive: ") + archive_error_string(a.get());

    std::uint64_t entries = 0, total = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Warnings from the reader are tolerated; only other non-OK codes end the unpack.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return std::string("the package is not a valid .tar.gz archive: ") + archive_error_string(a.get());
        if (++entries > limits.max_entries) return std::string("the package holds too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        std::string shown = raw_name ? raw_name : "";
        // A missing pathname is treated like an unusable name and reported with an empty quote.
        auto name = raw_name ? checked_entry_name(raw_name) : std::nullopt;
        if (!name) return "the package holds an entry outside its folder: \"" + shown.substr(0, 200) + "\"";
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return "the package holds a link or special file: " + name->substr(0, 200);
        if (type == AE_IFDIR) {
            // An entry for the top folder itself needs nothing made.
            if (name->empty()) continue;
            if (auto err = make_folders(to, *name)) return err;
            continue;
        }
        if (name->empty()) return std::string("the package holds a file without a name");
        auto slash = name->rfind('/');
        if (slash != std::string::npos)
            if (auto err = make_folders(to, name->substr(0, slash))) return err;
        // Only the 0755 bits are kept and owner read/write are always added: 0777 becomes 0755,
        // 0444 becomes 0644, and setuid or group-write bits are dropped.
        const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
        std::filesystem::path target = to / *name;
        // O_EXCL makes a second entry with the same name fail instead of overwriting; O_NOFOLLOW
        // refuses a link at the final component.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) return "the package holds " + *name + " twice";
            return "cannot create " + *name + ": " + unpack_errno_text();
        }
        auto err = write_entry(a.get(), fd, *name, total, limits);
        // A close failure is reported only when the write itself succeeded, so the first error
        // wins.
        if (::close(fd) != 0 && !err) err = "cannot write " + *name + ": " + unpack_errno_text();
        if (err) return err;
    }
    return std::nullopt;
}

}  // namespace halvex::updater
