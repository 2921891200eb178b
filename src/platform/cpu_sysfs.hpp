#pragma once
// Small readers of the processor's sysfs and /proc/cpuinfo, with injectable roots.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::platform {

struct CpuInfoRoots {
    std::string cpu_sysfs = "/sys/devices/system/cpu";  // holds cpu0, cpu1, ...
    std::string proc_cpuinfo = "/proc/cpuinfo";
};

// The numbers of the logical processors present under cpu_sysfs, ascending; nullopt when
// the folder cannot be read.
std::optional<std::vector<unsigned>> list_logical_cpus(const std::string& cpu_sysfs);

// The values of every "key : value" line of /proc/cpuinfo whose key equals `key`.
std::vector<std::string> cpuinfo_values(std::string_view cpuinfo, std::string_view key);

// The processor's base clock in MHz, first source that answers: cpufreq base_frequency of
// cpu0, the "@ x.xxGHz" of the brand, cpufreq cpuinfo_max_freq of cpu0, the first "cpu MHz".
std::optional<double> processor_base_clock_mhz(const CpuInfoRoots& roots, std::string_view brand);

// The "@ 3.60GHz" of a brand text, in MHz.
std::optional<double> brand_rated_clock_mhz(std::string_view brand);

}  // namespace halvex::platform
