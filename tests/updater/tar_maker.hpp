/*
 * Builds gzip-compressed tar packages for the updater tests from a list of TarEntry descriptions,
 * using libarchive's writer. make_tar_gz opens the output file and writes a header for each entry,
 * plus data for regular files. It then closes and frees the writer whatever happened, so the
 * result is false if the open, any header, any data write or the final close failed.
 */
#pragma once
// Small .tar.gz packages made at test time through libarchive's writer, with any entry names
// and kinds a hostile package could hold.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace halvex::test {

// One member of the package. content is the file's bytes for a file, or the link target for a
// symlink or hardlink, and mode becomes the entry's permission bits.
struct TarEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo } kind = Kind::file;
    std::string name;
    std::string content;  // file content, or the link's target
    int mode = 0644;
};

// Answers false when the archive could not be written.
inline bool make_tar_gz(const std::string& path, const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const auto& e : entries) {
        // After the first failure no further entries are tried, but control still reaches the
        // close and free below.
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::hardlink:
                // A hard link is typed as a regular file with a link target and no size, and it
                // gets no data, since only the file kind writes any.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        // Empty files skip the data write, because their header already declares size zero.
        if (ok && e.kind == TarEntry::Kind::file && !e.content.empty())
            ok = archive_write_data(a, e.content.data(), e.content.size()) == static_cast<la_ssize_t>(e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip stream, so a failure here also makes the result false.
    if (archive_write_close(a) != ARCHIVE_OK) ok = false;
    archive_write_free(a);
    return ok;
}

}  // namespace halvex::test
