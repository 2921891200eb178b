#pragma once
// Unpacks the lighting module package (a ZIP archive) below a target folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/log_line.hpp"
#include "platform/replacement_file.hpp"
#include "zip_archive/zip_archive.hpp"

namespace halvex::argb_module {

struct ExtractOptions {
    platform::LineWriter log = platform::write_stdout_line;
    platform::ReplacementOpener open_output = platform::open_replacement_file;
    zip_archive::ZipLimits limits{};
    // Where the files will finally live when target is a staging folder: the texts name them there.
    std::optional<std::filesystem::path> shown_target;
    // Told the name of each symbolic link entry, which is not unpacked.
    std::function<void(const std::string& name)> on_link_passed_over;
};

// Every entry goes below target in the archive's order, streamed through a temporary file
// that replaces the earlier file only once the entry's checksum matched. Entries with unsafe
// names are skipped; so are symbolic links, each named in the log; Unix modes are kept as 0755 (any execute bit) or
// 0644. Answers nothing on success, else the error text that ends the unpack.
std::optional<std::string> extract_module_zip(const std::filesystem::path& archive_path,
                                              const std::filesystem::path& target,
                                              const ExtractOptions& options = {});

}  // namespace halvex::argb_module
