#pragma once
// Reads the whole machine once per interval: hwmon chips, package power, processor clocks and
// NVML cards, into one SensorSample.
#include <string>
#include <vector>

#include "cpu_topology.hpp"
#include "fan_channels.hpp"
#include "hwmon_scan.hpp"
#include "nvml_gpu.hpp"
#include "rapl_power.hpp"
#include "sensor_sample.hpp"
#include "tarnvel_config.hpp"

namespace tarnvel {

inline constexpr double DRIVE_TEMP_INTERVAL_S = 60.0;

class SensorSampler {
public:
    explicit SensorSampler(const TarnvelConfig& config);

    // now_seconds: a monotonic time, used for the power deltas.
    SensorSample take_sample(double now_seconds);

    const std::vector<HwmonChip>& chips() const { return chips_; }
    const std::vector<FanChannel>& fan_channels() const { return fans_; }

    // The fan with this id when the sidecar has reported it (processor fan, pump, graphics fans,
    // and the chassis fans listed so far), else nullptr.
    const FanChannel* find_reported_fan(const std::string& id) const;
    std::vector<const FanChannel*> reported_controllable_fans() const;

private:
    struct ChipExtras {
        std::string display_name;  // drives and graphics cards
        std::string identifier;    // drives: block device or controller name
        std::string busy_path, vram_used_path, vram_total_path;  // amdgpu
        // SATA drives: temperatures read at most once per DRIVE_TEMP_INTERVAL_S, so the
        // sidecar never keeps a drive from idling; the last reading stands in between.
        double last_read = -1e9;
        std::vector<std::pair<int, double>> cached_temps;
    };

    HardwareReadings read_board_chip(std::size_t index);
    HardwareReadings read_cpu(double now_seconds, OutputReadings& out);
    HardwareReadings read_amd_gpu(std::size_t index, int gpu_number);
    HardwareReadings read_drive(std::size_t index, double now_seconds, OutputReadings& out);
    void read_fans(std::size_t chip, std::vector<SensorReading>& sensors, const std::string& hardware_id);
    bool fan_is_reported(std::size_t channel) const;

    std::vector<HwmonChip> chips_;
    std::vector<ChipExtras> extras_;
    std::vector<FanChannel> fans_;
    std::vector<double> fan_rpm_;       // this sample's rpm per channel (-1: unreadable)
    std::vector<double> fan_percent_;   // this sample's duty per channel (-1: none)
    std::vector<bool> fan_listed_;      // chassis fans seen turning (or labelled) stay listed
    RaplPowerMeter rapl_;
    CpuTopology cpu_;
    NvmlGpus nvml_;
    std::string machine_name_;
    std::string board_name_;
};

}  // namespace tarnvel
