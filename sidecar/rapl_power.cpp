/*
 * Finds the powercap package zones once. Each sample then reads every zone's microjoule counter,
 * sums the growth since the previous sample and divides by the elapsed time.
 */
#include "rapl_power.hpp"

#include "sysfs_files.hpp"

namespace tarnvel {

RaplPowerMeter::RaplPowerMeter(const std::string& sysfs_root) {
    const std::string dir = sysfs_root + "/class/powercap";
    for (const auto& entry : list_directory(dir)) {
        // Top-level zones only ("intel-rapl:0", not "intel-rapl:0:0"); AMD processors use the same names.
        auto colon = entry.find(':');
        // Exactly one colon marks a top-level zone.
        if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) continue;
        std::string zone_dir = dir + "/" + entry;
        auto name = read_text_file(zone_dir + "/name", 64);
        if (!name || name->rfind("package", 0) != 0) continue;
        Zone zone;
        zone.energy_path = zone_dir + "/energy_uj";
        // A missing range reads as 0, which later makes a wrapped counter unusable.
        zone.max_range_uj = read_integer_file(zone_dir + "/max_energy_range_uj").value_or(0);
        zones_.push_back(std::move(zone));
    }
}

std::optional<double> RaplPowerMeter::sample(double now_seconds) {
    if (zones_.empty()) return std::nullopt;
    double joules = 0.0;
    bool complete = true;
    for (auto& zone : zones_) {
        auto now_uj = read_integer_file(zone.energy_path);
        if (!now_uj || *now_uj < 0) {
            // Forgetting the last reading makes the next sample of this zone incomplete too.
            zone.last_uj.reset();
            complete = false;
            continue;
        }
        if (!zone.last_uj) {
            complete = false;
        } else {
            long long delta = *now_uj - *zone.last_uj;
            if (delta < 0) {
                if (zone.max_range_uj <= 0) {
                    complete = false;
                } else {
                    // Example: with range 1000, last 900 and now 100, -800 + 1000 gives 200 µJ.
                    delta += zone.max_range_uj;  // the counter wrapped
                }
            }
            if (delta >= 0) joules += static_cast<double>(delta) / 1e6;
        }
        zone.last_uj = *now_uj;
    }
    std::optional<double> previous = last_time_;
    // The time is kept even on incomplete samples, so the next complete one divides by the span
    // since this call.
    last_time_ = now_seconds;
    if (!complete || !previous) return std::nullopt;
    double elapsed = now_seconds - *previous;
    if (elapsed <= 0.0) return std::nullopt;
    // For example, 30 J over 0.5 s gives 60 W.
    return joules / elapsed;
}

}  // namespace tarnvel
