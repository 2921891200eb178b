#pragma once
// Ending the OpenRGB servers that run from the module folder before it is rewritten: by
// pid, only processes whose executable is an "openrgb" inside that folder, never another
// program of that name.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_closer.hpp"

namespace halvex::argb_module {

// The pids that were ended.
std::vector<pid_t> stop_module_openrgb_processes(const std::filesystem::path& module_dir,
                                                 platform::ProcessCloser& closer,
                                                 const std::string& proc_root = "/proc");

// True when exe (as /proc reports it) is a file named "openrgb" inside module_dir.
bool is_module_openrgb(const std::string& exe, const std::filesystem::path& module_dir);

}  // namespace halvex::argb_module
