#pragma once
// Names the calling thread as ps, top and /proc/<pid>/task/<tid>/comm show it, so that the
// CPU time of each thread can be told apart. The system keeps at most 15 bytes of it. Never
// called on the main thread: its name is the process's name.
#include <string_view>

namespace halvex::platform {

void name_this_thread(std::string_view name);

}  // namespace halvex::platform
