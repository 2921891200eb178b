#pragma once
// Which archive entry names may be written, and where: a name with a NUL, a drive, share
// or root part, or a ".." that climbs above its start is refused. Both "/" and "\" separate
// parts, as they do in the packages this program installs.
#include <filesystem>
#include <optional>
#include <string_view>

namespace halvex::argb_module {

bool entry_name_is_safe(std::string_view name);

// The output path of an accepted name below target, its "." and ".." parts folded as the
// name reads; nothing for a refused name, and for a file entry that names no file.
std::optional<std::filesystem::path> entry_output_path(const std::filesystem::path& target, std::string_view name,
                                                       bool is_folder);

// The last part of an entry name, after its last "/" or "\" ("bin/openrgb/" gives "").
std::string_view entry_last_part(std::string_view name);

}  // namespace halvex::argb_module
