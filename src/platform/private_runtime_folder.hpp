#pragma once
// The program's folder for one user's run-time files (the socket later starts reach the running
// program at), where no other user can reach them or put anything in their place.
#include <filesystem>
#include <string>
#include <variant>

#include "platform/program_paths.hpp"

namespace halvex::platform {

// `name` in $XDG_RUNTIME_DIR when that is this user's own folder that nobody else may write to;
// else `name`-<uid> in $TMPDIR (/tmp when unset), when that is such a folder or a shared one with
// the sticky bit (where nobody may move another user's entries). The folder is made with mode
// 0700 and used only when it is a real folder (not a link) of this user; one of ours that others
// may enter is closed to them first. Otherwise the text says why there is none.
std::variant<std::filesystem::path, std::string> private_runtime_folder(const std::string& name,
                                                                        const EnvLookup& env = process_env);

}  // namespace halvex::platform
