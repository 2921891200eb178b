#pragma once
// Processor package power from the powercap energy counters (<sysfs root>/class/powercap,
// zones named "package-N"): the energy used between two samples divided by the time between them.
#include <optional>
#include <string>
#include <vector>

namespace tarnvel {

class RaplPowerMeter {
public:
    explicit RaplPowerMeter(const std::string& sysfs_root);

    bool has_zones() const { return !zones_.empty(); }

    // Watts summed over all packages since the previous call, or nothing on the first call,
    // when a counter cannot be read (they are often readable by root only) or no time passed.
    // now_seconds is a monotonic time.
    std::optional<double> sample(double now_seconds);

private:
    struct Zone {
        std::string energy_path;
        long long max_range_uj = 0;
        std::optional<long long> last_uj;
    };
    std::vector<Zone> zones_;
    std::optional<double> last_time_;
};

}  // namespace tarnvel
