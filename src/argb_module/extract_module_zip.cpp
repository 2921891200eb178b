/*
 * Unpacks a ZIP package below a target folder one entry at a time, in archive order. Symbolic
 * links and refused names are passed over, and folders are created. Each file entry is streamed
 * through one reused buffer into a replacement file from options.open_output, which is committed
 * only after a full copy. When opening, copying or committing fails, a non-empty file already at
 * the path is kept and the unpack goes on; otherwise the failure's text ends it.
 */
#include "argb_module/extract_module_zip.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "argb_module/entry_name_check.hpp"
#include "platform/pipe_write.hpp"
#include "platform/unique_fd.hpp"
#include "zip_archive/entry_reader.hpp"
#include "zip_archive/zip_error.hpp"

namespace halvex::argb_module {
namespace {

namespace fs = std::filesystem;
using zip_archive::ZipError;

constexpr std::size_t kCopyBuffer = 256 * 1024;

bool nonempty_file_at(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

unsigned output_mode(const zip_archive::ZipEntry& entry) {
    // Any execute bit gives 0755, so 0744 gives 0755 and 0640 gives 0644; an entry with no Unix
    // mode gets 0644.
    return entry.unix_mode && (*entry.unix_mode & 0111u) ? 0755u : 0644u;
}

// Streams one entry into its replacement file; answers the copy's error text, if any.
std::optional<std::string> copy_entry(zip_archive::ZipArchive& archive, std::size_t index,
                                      platform::ReplacementFile& file, std::vector<unsigned char>& buffer) {
    // A read of 0 ends the entry. A ZipError or std::bad_alloc raised while reading becomes the
    // answered text, and any other exception passes to the caller.
    try {
        zip_archive::EntryReader reader(archive, index);
        for (;;) {
            std::size_t n = reader.read(buffer.data(), buffer.size());
            if (n == 0) return std::nullopt;
            if (int err = file.write(buffer.data(), n)) return platform::error_text(err);
        }
    } catch (const ZipError& e) {
        return std::string(e.what());
    } catch (const std::bad_alloc&) {
        return std::string("out of memory");
    }
}

}  // namespace

std::optional<std::string> extract_module_zip(const fs::path& archive_path, const fs::path& target,
                                              const ExtractOptions& options) {
    // O_CLOEXEC keeps the archive's descriptor out of programs this process starts. fd outlives
    // archive, which is declared after it and so is destroyed first.
    platform::UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "Cannot open zip file: " + platform::error_text(errno);

    std::optional<zip_archive::ZipArchive> archive;
    try {
        archive.emplace(zip_archive::ZipArchive::open(fd.get(), options.limits));
    } catch (const ZipError& e) {
        return std::string("Invalid zip archive: ") + e.what();
    }

    std::error_code ec;
    // Errors while creating folders are ignored here; a missing folder shows up later, when its
    // file cannot be opened.
    fs::create_directories(target, ec);

    std::vector<unsigned char> buffer(kCopyBuffer);
    for (std::size_t i = 0; i < archive->size(); ++i) {
        const zip_archive::ZipEntry* entry = nullptr;
        try {
            entry = &archive->entry(i);
        } catch (const ZipError& e) {
            return std::string("Zip entry error: ") + e.what();
        }
        if (entry->is_symlink()) {
            options.log("[ARGB Module] The package's " + entry->name + " is a symbolic link and is not unpacked");
            if (options.on_link_passed_over) options.on_link_passed_over(entry->name);
            continue;
        }
        auto out = entry_output_path(target, entry->name, entry->is_folder());
        if (!out) continue;
        if (entry->is_folder()) {
            fs::create_directories(*out, ec);
            continue;
        }
        fs::create_directories(out->parent_path(), ec);
        // Texts name the file where it will finally live, so a staged unpack reports the module
        // folder rather than the staging one.
        const std::string shown =
            options.shown_target ? entry_output_path(*options.shown_target, entry->name, false)->string() : out->string();

        // The file at the path cannot be replaced: a non-empty one stays, else the unpack ends.
        auto cannot_replace = [&](int err) -> std::optional<std::string> {
            if (!nonempty_file_at(*out)) return "Cannot write output file " + shown + ": " + platform::error_text(err);
            options.log("[ARGB Module] File " + shown + " is in use by another process. Retaining existing valid file.");
            return std::nullopt;
        };
        auto opened = options.open_output(*out, output_mode(*entry));
        if (!opened.file) {
            if (auto err = cannot_replace(opened.error)) return err;
            continue;
        }
        auto copy_error = copy_entry(*archive, i, *opened.file, buffer);
        if (copy_error) {
            opened.file.reset();  // the temporary file goes; the earlier file stays whole
            if (nonempty_file_at(*out)) {
                options.log("[ARGB Module] Warning: Failed to copy to " + shown + ", retaining existing file: " +
                            *copy_error);
                continue;
            }
            return "Cannot copy zip content to " + shown + ": " + *copy_error;
        }
        // A commit failure is handled like a failed open: the temporary file is dropped, and a
        // non-empty file at the path lets the unpack go on.
        if (int failed = opened.file->commit()) {
            opened.file.reset();
            if (auto err = cannot_replace(failed)) return err;
        }
    }
    return std::nullopt;
}

}  // namespace halvex::argb_module
