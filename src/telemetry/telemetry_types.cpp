/*
 * Turns a telemetry snapshot into compact JSON text by appending to one growing string. Each
 * record type has its own write_json overload that opens a JsonObjectWriter on the shared string
 * and adds its members through it. Nested records and lists are written by passing the string
 * returned from w.key(...) to another writer, so a whole payload is built in one pass without
 * intermediate strings. An absent optional record or value is written as a literal null after its
 * key, and telemetry_payload_to_json is the one entry point that starts from an empty buffer.
 */
#include "telemetry/telemetry_types.hpp"

#include "compact_json/compact_json.hpp"

namespace halvex::telemetry {

using compact_json::JsonObjectWriter;

namespace {
// Writes a JSON array of records, calling the write_json overload for each element's type; an
// empty vector gives "[]", and a comma goes only before the second and later elements, so three
// cores give [{..},{..},{..}].
template <typename T>
void write_list(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write_json(out, items[i]);
    }
    out += ']';
}

// Same array shape for plain strings, each escaped and quoted by append_json_string instead of
// being written as an object.
void write_text_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        compact_json::append_json_string(out, items[i]);
    }
    out += ']';
}
}  // namespace

void write_json(std::string& out, const CoreLoadTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.u64("index", v.index);
    w.f32("load", v.load);
}

void write_json(std::string& out, const PhysicalCoreTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.u64("index", v.index);
    w.text("name", v.name);
    w.f32("load", v.load);
    w.u64("clock_mhz", v.clock_mhz);
    w.f32("clock_ghz", v.clock_ghz);
    w.f32("temp_c", v.temp_c);
}

void write_json(std::string& out, const CpuTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.text("brand", v.brand);
    w.f32("total_load", v.total_load);
    w.f32("frequency_ghz", v.frequency_ghz);
    w.u64("physical_cores", v.physical_cores);
    w.u64("logical_threads", v.logical_threads);
    w.f32("temperature_c", v.temperature_c);
    w.f32("package_temp_c", v.package_temp_c);
    w.f32("voltage_v", v.voltage_v);
    w.f32("power_w", v.power_w);
    // w.key returns the string positioned after the key, so the nested array is appended in place
    // as this member's value.
    write_list(w.key("cores"), v.cores);
    write_list(w.key("physical_cores_data"), v.physical_cores_data);
    w.f32("cpu_temp", v.cpu_temp);
    w.f32("cpu_fan_rpm", v.cpu_fan_rpm);
    w.f32("aio_pump_rpm", v.aio_pump_rpm);
    w.boolean("daemon_connected", v.daemon_connected);
    w.text("bios_version", v.bios_version);
    w.text("bios_vendor", v.bios_vendor);
}

void write_json(std::string& out, const MemoryTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.u64("used_bytes", v.used_bytes);
    w.u64("total_bytes", v.total_bytes);
    w.f32("used_pct", v.used_pct);
}

void write_json(std::string& out, const NetworkTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.f64("download_kb_s", v.download_kb_s);
    w.f64("upload_kb_s", v.upload_kb_s);
    w.text("primary_interface", v.primary_interface);
}

void write_json(std::string& out, const GpuTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.text("name", v.name);
    w.u64("utilization", v.utilization);
    w.u64("temp", v.temp);
    w.u64("memory_used_mb", v.memory_used_mb);
    w.u64("memory_total_mb", v.memory_total_mb);
    w.u64("fan_speed", v.fan_speed);
    w.u64("fan_rpm", v.fan_rpm);
    w.f32("power_draw_w", v.power_draw_w);
    w.f32("power_limit_w", v.power_limit_w);
    w.u64("clock_graphics_mhz", v.clock_graphics_mhz);
    w.u64("clock_memory_mhz", v.clock_memory_mhz);
    w.text("pstate", v.pstate);
    w.text("vbios", v.vbios);
    w.text("driver_version", v.driver_version);
}

void write_json(std::string& out, const PartitionTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.text("mount", v.mount);
    w.text("name", v.name);
    w.f64("used_gb", v.used_gb);
    w.f64("total_gb", v.total_gb);
    w.f32("use_pct", v.use_pct);
    w.text("physical_device", v.physical_device);
    w.text("firmware", v.firmware);
    w.text("bus_type", v.bus_type);
}

void write_json(std::string& out, const PhysicalDiskTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.text("id", v.id);
    w.text("name", v.name);
    w.text("bus_type", v.bus_type);
    w.text("media_type", v.media_type);
    w.text("controller_type", v.controller_type);
    w.text("health_status", v.health_status);
    w.u64("health_pct", v.health_pct);
    w.f64("size_gb", v.size_gb);
    w.f64("used_gb", v.used_gb);
    w.f64("free_gb", v.free_gb);
    w.f32("use_pct", v.use_pct);
    write_text_list(w.key("partitions"), v.partitions);
    w.text("firmware", v.firmware);
    w.text("serial_number", v.serial_number);
}

void write_json(std::string& out, const FanTelemetry& v) {
    compact_json::JsonObjectWriter w(out);
    w.text("id", v.id);
    w.text("name", v.name);
    w.text("fan_type", v.fan_type);
    w.u64("percentage", v.percentage);
    w.u64("rpm", v.rpm);
    w.text("status", v.status);
    w.text("hardware_source", v.hardware_source);
    w.text("header_port", v.header_port);
    w.boolean("is_connected", v.is_connected);
    w.text("pin_type", v.pin_type);
    w.f32("voltage_v", v.voltage_v);
    w.f32("max_power_w", v.max_power_w);
    w.text("control_mode", v.control_mode);
    // An unset target is written as an explicit null so the member is always present; a set one,
    // such as 60, is written as the number 60.
    if (v.target_percentage) w.u64("target_percentage", *v.target_percentage);
    else w.key("target_percentage") += "null";
    w.boolean("is_adjustable", v.is_adjustable);
}

void write_json(std::string& out, const TelemetryPayload& v) {
    compact_json::JsonObjectWriter w(out);
    w.text("timestamp", v.timestamp);
    w.u64("uptime_seconds", v.uptime_seconds);
    w.boolean("daemon_connected", v.daemon_connected);
    w.f32("aio_pump_rpm", v.aio_pump_rpm);
    write_json(w.key("cpu"), v.cpu);
    write_json(w.key("memory"), v.memory);
    write_json(w.key("network"), v.network);
    // Without a graphics card reading, the "gpu" member is kept with a null value rather than left
    // out.
    if (v.gpu) write_json(w.key("gpu"), *v.gpu);
    else w.key("gpu") += "null";
    write_list(w.key("storage"), v.storage);
    write_list(w.key("physical_disks"), v.physical_disks);
    write_list(w.key("fans"), v.fans);
    // The lighting state goes through the serializer from argb_records; while there is none, for
    // example while the first lighting build still runs or when no thermal update is configured,
    // the member is null.
    if (v.argb) argb_records::serialize_argb_state(w.key("argb"), *v.argb);
    else w.key("argb") += "null";
}

// The 4096 reserved bytes only spare early regrowth of the buffer; a larger payload still grows
// the string as usual.
std::string telemetry_payload_to_json(const TelemetryPayload& payload) {
    std::string out;
    out.reserve(4096);
    write_json(out, payload);
    return out;
}

}  // namespace halvex::telemetry
