#pragma once
// One reading of the whole machine: the hardware list the sensor tree is built from and the
// readings of one output line.
#include <optional>
#include <string>
#include <vector>

namespace tarnvel {

enum class SensorKind { Voltage, Clock, Temperature, Load, Fan, Control, Power, SmallData };

struct SensorReading {
    SensorKind kind = SensorKind::Temperature;
    std::string name;
    double value = 0.0;  // in the unit of its kind: V, MHz, °C, %, RPM, %, W, MB
    std::string sensor_id;
};

struct HardwareReadings {
    std::string name;
    std::string hardware_id;  // "/cpu/0", "/gpu/0", "/nvme/0", "/lpc/nct6798/0", "/mainboard", ...
    std::string image_url;
    std::vector<SensorReading> sensors;
    std::vector<HardwareReadings> children;
};

struct FanOutput {
    std::string id;
    std::string name;
    std::string raw_name;
    std::string identifier;
    double rpm = 0.0;
    std::optional<double> percent;
};

struct DiskOutput {
    std::string name;
    std::string identifier;
    std::optional<double> temp_c;
};

struct OutputReadings {
    bool driver_loaded = false;
    std::optional<double> cpu_temp;
    std::optional<double> cpu_power_w;
    std::optional<double> cpu_voltage_v;
    std::optional<double> cpu_frequency_ghz;
    std::vector<double> core_frequencies_ghz;
    std::optional<double> cpu_fan_rpm;
    std::optional<double> cpu_fan_percent;
    std::optional<double> aio_pump_rpm;
    std::optional<double> aio_pump_percent;
    std::vector<FanOutput> fans;
    std::vector<DiskOutput> disks;
};

struct SensorSample {
    std::string machine_name;
    std::vector<HardwareReadings> hardware;
    OutputReadings output;
};

}  // namespace tarnvel
