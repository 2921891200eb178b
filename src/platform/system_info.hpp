#pragma once
// The system-information facility: processors and memory, network interfaces, volumes and
// temperature sensors, each a collector that is refreshed on demand and read in between.
// Every path it reads sits under an injectable root, so tests run on fixture trees.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kept_file.hpp"
#include "platform/mount_table_file.hpp"

namespace halvex::platform {

struct FsSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  // what an unprivileged user may still write
    // Free blocks, those reserved for the administrator included; unknown: as available.
    std::optional<std::uint64_t> free_bytes;
};

struct TemperatureSensor {
    std::string label;  // chip prefix and feature label, e.g. "coretemp Package id 0"
    float temperature_c = 0.0f;
};

struct SystemInfoRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    // Space of a mounted file system; default statvfs(2).
    std::function<std::optional<FsSpace>(const std::string& mount_point)> fs_space;
    // Every temperature sensor; default libsensors.
    std::function<std::vector<TemperatureSensor>()> temperatures;
    // NVIDIA's management library to load (a name or a path); empty: none.
    std::string nvml_library;
};

// The process's real roots: /proc, /sys, statvfs and libsensors.
SystemInfoRoots default_system_info_roots();

struct ProcessorInfo {
    std::string brand;                // "model name" of /proc/cpuinfo
    std::uint64_t frequency_mhz = 0;  // cpufreq's current clock, else "cpu MHz"
    float usage = 0.0f;               // percent since the previous usage refresh
};

class SystemCollector {
public:
    explicit SystemCollector(SystemInfoRoots roots);
    // Memory, processor usage and processor list with clocks.
    void refresh_all();
    void refresh_cpu_usage();
    void refresh_memory();

    // Logical processors in the system's order.
    const std::vector<ProcessorInfo>& processors() const { return processors_; }
    float global_cpu_usage() const { return global_usage_; }
    // Distinct cores over all packages; none when the system does not say.
    std::optional<std::uint64_t> physical_core_count() const { return physical_cores_; }
    // Each physical core's logical processors as positions in processors(), cores ordered by
    // their lowest thread; empty when the system does not say which threads share a core.
    const std::vector<std::vector<std::size_t>>& core_thread_positions() const { return core_threads_; }
    std::uint64_t total_memory() const { return total_memory_; }
    std::uint64_t available_memory() const { return available_memory_; }
    // Whole seconds since boot (0 when unreadable).
    std::uint64_t uptime_seconds() const;

private:
    struct CpuTimes {
        std::uint64_t total = 0;
        std::uint64_t idle = 0;
    };
    void refresh_processor_list();

    SystemInfoRoots roots_;
    KeptFile stat_file_;
    KeptFile meminfo_file_;
    mutable KeptFile uptime_file_;
    std::vector<ProcessorInfo> processors_;
    std::vector<CpuTimes> previous_times_;
    CpuTimes previous_global_;
    float global_usage_ = 0.0f;
    std::optional<std::uint64_t> physical_cores_;
    std::vector<std::vector<std::size_t>> core_threads_;
    std::uint64_t total_memory_ = 0;
    std::uint64_t available_memory_ = 0;
};

struct NetworkInterfaceCounters {
    std::string name;
    std::uint64_t received = 0;
    std::uint64_t transmitted = 0;
    std::uint64_t previous_received = 0;
    std::uint64_t previous_transmitted = 0;
};

// Interfaces of /proc/net/dev in its order, loopback left out.
class NetworkCollector {
public:
    explicit NetworkCollector(SystemInfoRoots roots);
    // Reads the counters; interfaces that vanished are dropped, new ones start with their
    // current counters as the previous ones.
    void refresh();
    const std::vector<NetworkInterfaceCounters>& interfaces() const { return interfaces_; }

private:
    SystemInfoRoots roots_;
    KeptFile net_dev_file_;
    std::vector<NetworkInterfaceCounters> interfaces_;
};

struct VolumeInfo {
    std::string mount_point;
    std::string name;  // the block device, e.g. "/dev/sda2"
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    std::optional<std::uint64_t> free_bytes;  // see FsSpace

    // The space in use, as df counts it: total minus free. The blocks reserved for the
    // administrator are free, though not available, so they do not count as used.
    std::uint64_t used_bytes() const {
        const std::uint64_t free = free_bytes.value_or(available_bytes);
        return total_bytes > free ? total_bytes - free : 0;
    }
};

// Mounted block devices (one entry per device, at its first mount point), in mount order.
class VolumeCollector {
public:
    explicit VolumeCollector(SystemInfoRoots roots);
    void refresh();
    const std::vector<VolumeInfo>& volumes() const { return volumes_; }

private:
    SystemInfoRoots roots_;
    MountTableFile mounts_file_;
    std::vector<VolumeInfo> volumes_;
};

class SensorCollector {
public:
    explicit SensorCollector(SystemInfoRoots roots);
    void refresh();
    const std::vector<TemperatureSensor>& sensors() const { return sensors_; }

private:
    SystemInfoRoots roots_;
    std::vector<TemperatureSensor> sensors_;
};

// One DMI text of <sys>/class/dmi/id/<name>, trimmed; empty when unreadable.
std::string read_dmi_text(const std::string& sys_root, const std::string& name);

}  // namespace halvex::platform
