#pragma once
// The processor as the sidecar reports it: brand, physical cores in order (the first logical
// processor of each core decides its place; which processors share a core comes from the
// platform's topology reader) and each core's current clock from cpufreq, or
// from /proc/cpuinfo where cpufreq is missing (virtual machines).
#include <string>
#include <vector>

namespace tarnvel {

class CpuTopology {
public:
    CpuTopology(const std::string& sysfs_root, const std::string& proc_root);

    const std::string& brand() const { return brand_; }
    std::size_t core_count() const { return cores_.size(); }

    // One clock per physical core in GHz; 0 for a core whose clock cannot be read.
    // Empty when no source answers.
    std::vector<double> read_core_clocks_ghz() const;

private:
    struct Core {
        int first_cpu = 0;
        std::string freq_path;  // scaling_cur_freq in kHz, or empty
    };
    std::string proc_root_;
    std::string brand_;
    std::vector<Core> cores_;
    bool use_cpuinfo_ = false;
};

}  // namespace tarnvel
