#pragma once
// What the full exit ends after the stop sequence: our own remaining children, and any
// sidecar or OpenRGB program that runs from our program folder or the lighting module folder
// (a leftover of an earlier run). Matched by pid and executable location, never by name
// alone, so another user's or an unrelated program of the same name is never touched.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process_list.hpp"

namespace halvex::core {

// The lighting module folder: Halvex/modules/argb in the LOCALAPPDATA folder (see
// platform::local_app_data_dir), else the relative modules/argb.
std::string lighting_module_dir();

// The pure rule, over a process list read with executables (ProcessDetails::with_exe).
std::vector<pid_t> select_leftover_processes(const std::vector<platform::ProcessInfo>& processes, pid_t self,
                                             const std::vector<std::string>& folders);

// The rule on the live /proc with this program's folder and the lighting module folder.
std::vector<pid_t> leftover_processes();

}  // namespace halvex::core
