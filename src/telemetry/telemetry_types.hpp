/*
 * Defines the plain value records of one telemetry snapshot, all nested under TelemetryPayload: a
 * CPU record with per-core loads and per-physical-core details, memory and network figures, an
 * optional graphics card, partition, physical-disk and fan lists, and an optional lighting state.
 * The records carry no behaviour of their own. Their default member values are what gets
 * serialized for anything a collector leaves unset, and the write_json overloads declared below
 * walk them to build the "telemetry-update" JSON.
 */
#pragma once
// One telemetry snapshot and its records. Members are declared in the order in which they
// are written as JSON; every record has its own compact writer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "argb_records/argb_state_records.hpp"

namespace halvex::telemetry {

// The lighter per-core entry, holding only an index and a load and listed under the CPU's "cores"
// member; PhysicalCoreTelemetry adds name, clock and temperature under "physical_cores_data".
struct CoreLoadTelemetry {
    std::uint64_t index = 0;
    float load = 0.0f;
};

struct PhysicalCoreTelemetry {
    std::uint64_t index = 0;
    std::string name;
    float load = 0.0f;
    // Stored in 32 bits but written through the 64-bit writer, so the JSON number is unchanged.
    std::uint32_t clock_mhz = 0;
    float clock_ghz = 0.0f;
    float temp_c = 0.0f;
};

struct CpuTelemetry {
    std::string brand;
    float total_load = 0.0f;
    float frequency_ghz = 0.0f;
    std::uint64_t physical_cores = 0;
    std::uint64_t logical_threads = 0;
    std::optional<float> temperature_c;
    float package_temp_c = 0.0f;
    std::optional<float> voltage_v;
    float power_w = 0.0f;
    std::vector<CoreLoadTelemetry> cores;
    std::vector<PhysicalCoreTelemetry> physical_cores_data;
    std::optional<float> cpu_temp;
    std::optional<float> cpu_fan_rpm;
    std::optional<float> aio_pump_rpm;
    bool daemon_connected = false;
    std::string bios_version;
    std::string bios_vendor;
};

struct MemoryTelemetry {
    std::uint64_t used_bytes = 0;
    std::uint64_t total_bytes = 0;
    float used_pct = 0.0f;
};

struct NetworkTelemetry {
    double download_kb_s = 0.0;
    double upload_kb_s = 0.0;
    // Defaults to "Ethernet", which is what gets written whenever a collector leaves the name
    // unset.
    std::string primary_interface = "Ethernet";
};

struct GpuTelemetry {
    std::string name;
    std::uint32_t utilization = 0;
    std::uint32_t temp = 0;
    std::uint64_t memory_used_mb = 0;
    std::uint64_t memory_total_mb = 0;
    std::uint32_t fan_speed = 0;
    std::uint32_t fan_rpm = 0;
    float power_draw_w = 0.0f;
    float power_limit_w = 0.0f;
    std::uint32_t clock_graphics_mhz = 0;
    std::uint32_t clock_memory_mhz = 0;
    std::string pstate;
    std::string vbios;
    std::string driver_version;
};

struct PartitionTelemetry {
    std::string mount;
    std::string name;
    double used_gb = 0.0;
    double total_gb = 0.0;
    float use_pct = 0.0f;
    std::string physical_device;
    std::string firmware;
    std::string bus_type;
};

struct PhysicalDiskTelemetry {
    std::string id;
    std::string name;
    std::string bus_type;
    std::string media_type;
    std::string controller_type;
    std::string health_status;
    std::uint32_t health_pct = 0;
    double size_gb = 0.0;
    double used_gb = 0.0;
    double free_gb = 0.0;
    float use_pct = 0.0f;
    std::vector<std::string> partitions;
    std::string firmware;
    std::string serial_number;
};

struct FanTelemetry {
    std::string id;
    std::string name;
    std::string fan_type;
    std::uint32_t percentage = 0;
    std::uint32_t rpm = 0;
    std::string status;
    std::string hardware_source;
    std::string header_port;
    bool is_connected = false;
    std::string pin_type;
    float voltage_v = 0.0f;
    float max_power_w = 0.0f;
    // Unless a collector sets them otherwise, a fan is reported in "auto" mode and adjustable,
    // with no target percentage (written as null).
    std::string control_mode = "auto";
    std::optional<std::uint32_t> target_percentage;
    bool is_adjustable = true;
};

struct TelemetryPayload {
    std::string timestamp;
    std::uint64_t uptime_seconds = 0;
    bool daemon_connected = false;
    std::optional<float> aio_pump_rpm;
    CpuTelemetry cpu;
    MemoryTelemetry memory;
    NetworkTelemetry network;
    // Empty when no graphics card data was collected; it is then serialized as "gpu": null.
    std::optional<GpuTelemetry> gpu;
    std::vector<PartitionTelemetry> storage;
    std::vector<PhysicalDiskTelemetry> physical_disks;
    std::vector<FanTelemetry> fans;
    // Holds the result of the cycle's thermal update; empty until a lighting state is available.
    std::optional<argb_records::ArgbState> argb;
};

// Each appends one record as a compact JSON object, members in declaration order.
void write_json(std::string& out, const CoreLoadTelemetry& v);
void write_json(std::string& out, const PhysicalCoreTelemetry& v);
void write_json(std::string& out, const CpuTelemetry& v);
void write_json(std::string& out, const MemoryTelemetry& v);
void write_json(std::string& out, const NetworkTelemetry& v);
void write_json(std::string& out, const GpuTelemetry& v);
void write_json(std::string& out, const PartitionTelemetry& v);
void write_json(std::string& out, const PhysicalDiskTelemetry& v);
void write_json(std::string& out, const FanTelemetry& v);
void write_json(std::string& out, const TelemetryPayload& v);

// The compact JSON text of a snapshot: the payload of "telemetry-update".
std::string telemetry_payload_to_json(const TelemetryPayload& payload);

}  // namespace halvex::telemetry
