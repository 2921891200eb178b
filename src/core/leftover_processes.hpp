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

// The rule on the process tree at proc_root, with this program's folder and module_dir; the
// protected pids (init, ourselves, our parent) are never in the answer.
std::vector<pid_t> leftover_processes(const std::string& proc_root, const std::string& module_dir);

// The same on the process tree the program was given (HALVEX_PROC_ROOT, else /proc) and the
// lighting module folder of its data folders.
std::vector<pid_t> leftover_processes();

}  // namespace halvex::core
