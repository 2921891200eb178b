#pragma once
// Which logical processors share a physical core, as the kernel tells it, with injectable
// roots. Linux numbers the threads of a core apart (often i and i + cores), and many
// processors run one thread per core: a core's threads are read, never guessed from their
// numbers.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cpu_sysfs.hpp"

namespace halvex::platform {

// One physical core: the numbers of its logical processors, ascending.
struct PhysicalCore {
    std::vector<unsigned> threads;
};

// The physical cores of the online logical processors, ordered by their lowest thread.
// A processor's core comes from its topology/thread_siblings_list (core_cpus_list where
// only that is present), else from its topology's package and core ids; where sysfs has no
// topology for every online processor, from the "physical id" and "core id" lines of
// /proc/cpuinfo. Empty when the system does not say.
std::vector<PhysicalCore> read_physical_cores(const CpuInfoRoots& roots);

// A kernel CPU list such as "0-3,8,10-11" as ascending numbers; nullopt when malformed.
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view list);

}  // namespace halvex::platform
