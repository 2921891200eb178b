/*
 * Checks the compact JSON writer and the telemetry serializers by comparing exact output text
 * against expected literals, and by reparsing with nlohmann::json to confirm the output is valid
 * and its keys come in the expected order. The anonymous-namespace helpers wrap each append_json_*
 * call so a test sees the text of one value alone. Float cases also parse the text back to confirm
 * nothing is lost. Payload cases check member order, nulls for empty optionals and non-finite
 * numbers, and the exact number formatting.
 */
#include "telemetry/telemetry_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "compact_json/compact_json.hpp"

using namespace halvex::telemetry;

namespace {
// Each helper appends to a fresh empty string, so the result is exactly that one value's JSON text
// with nothing before it.
std::string f32_text(float v) {
    std::string s;
    halvex::compact_json::append_json_f32(s, v);
    return s;
}
std::string f64_text(double v) {
    std::string s;
    halvex::compact_json::append_json_f64(s, v);
    return s;
}
std::string string_text(std::string_view v) {
    std::string s;
    halvex::compact_json::append_json_string(s, v);
    return s;
}
}  // namespace

TEST(CompactJson, FloatsShortestAtTheirWidthWithFraction) {
    struct Case { float v; const char* text; };
    // Whole values still carry a ".0" fraction, as in 100.0f giving "100.0". The 1e-7f case
    // instead uses exponent form "1e-07", with no added fraction.
    for (const Case& c : {Case{45.3f, "45.3"}, Case{0.85f, "0.85"}, Case{0.0f, "0.0"}, Case{100.0f, "100.0"},
                          Case{1.0f, "1.0"}, Case{-2.5f, "-2.5"}, Case{1.235f, "1.235"}, Case{65.1f, "65.1"},
                          Case{4294967296.0f, "4294967296.0"}, Case{1e-7f, "1e-07"}}) {
        EXPECT_EQ(f32_text(c.v), c.text) << c.v;
        // Round trip: std::stod reads the text as a double, and the cast back must give the same
        // float bits. So "45.3" must be enough to recover 45.3f, with no longer double expansion
        // needed.
        EXPECT_EQ(static_cast<float>(std::stod(f32_text(c.v))), c.v);
    }
    // Doubles are printed shortest at double width, so 0.1 gives "0.1".
    EXPECT_EQ(f64_text(0.1), "0.1");
    EXPECT_EQ(f64_text(1024.0), "1024.0");
    EXPECT_EQ(f64_text(931.5), "931.5");
}

TEST(CompactJson, NonFiniteFloatsAreNull) {
    // JSON has no literal for NaN or infinity, so every non-finite value of either width is
    // written as null.
    EXPECT_EQ(f32_text(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(f32_text(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(f32_text(-std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(f64_text(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(CompactJson, StringsEscapedAndAlwaysValidUtf8) {
    EXPECT_EQ(string_text("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(string_text("l1\nl2\t\r\b\f"), R"("l1\nl2\t\r\b\f")");
    EXPECT_EQ(string_text(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
    // Well-formed multibyte sequences are copied through unchanged.
    EXPECT_EQ(string_text("Ger\xC3\xA4t \xE2\x80\x94 Fan"), "\"Ger\xC3\xA4t \xE2\x80\x94 Fan\"");
    // A stray byte, a truncated sequence and an overlong form each become U+FFFD.
    EXPECT_EQ(string_text("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
    // Per the expected text, each of the two leftover bytes of the cut-off sequence gets its own
    // replacement character.
    EXPECT_EQ(string_text("x\xE2\x80"), "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(string_text("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
    // Only validity is asserted here, not the exact replacement bytes.
    EXPECT_TRUE(nlohmann::json::accept(string_text("bad \xED\xA0\x80 surrogate")));
}

// Only the timestamp is set. Empty optionals print null, empty vectors print [], default floats
// print 0.0, and primary_interface defaults to "Ethernet". daemon_connected and aio_pump_rpm
// appear both at the top level and inside cpu.
TEST(TelemetryJson, EmptyPayloadWritesEveryMemberInOrderWithNulls) {
    TelemetryPayload p;
    p.timestamp = "14:05:09";
    const std::string json = telemetry_payload_to_json(p);
    EXPECT_EQ(json,
              R"({"timestamp":"14:05:09","uptime_seconds":0,"daemon_connected":false,"aio_pump_rpm":null,)"
              R"("cpu":{"brand":"","total_load":0.0,"frequency_ghz":0.0,"physical_cores":0,"logical_threads":0,)"
              R"("temperature_c":null,"package_temp_c":0.0,"voltage_v":null,"power_w":0.0,"cores":[],)"
              R"("physical_cores_data":[],"cpu_temp":null,"cpu_fan_rpm":null,"aio_pump_rpm":null,)"
              R"("daemon_connected":false,"bios_version":"","bios_vendor":""},)"
              R"("memory":{"used_bytes":0,"total_bytes":0,"used_pct":0.0},)"
              R"("network":{"download_kb_s":0.0,"upload_kb_s":0.0,"primary_interface":"Ethernet"},)"
              R"("gpu":null,"storage":[],"physical_disks":[],"fans":[],"argb":null})");
}

TEST(TelemetryJson, FullRecordsInDeclaredOrder) {
    TelemetryPayload p;
    p.timestamp = "00:00:00.5";
    p.uptime_seconds = 3601;
    p.daemon_connected = true;
    p.aio_pump_rpm = 1750.0f;
    p.cpu.cores = {{0, 12.5f}, {1, 0.0f}};
    p.cpu.physical_cores_data = {{0, "Core #0", 6.3f, 3400, 3.4f, 42.0f}};
    // The aggregate's field order matches the key order checked below, from name through
    // driver_version.
    p.gpu = GpuTelemetry{"RTX", 40, 61, 1024, 8192, 40, 1300, 65.4f, 220.0f, 1800, 7000, "Two", "N/A", "535.1"};
    p.storage = {{"/", "/dev/sda2", 75.0, 100.0, 75.0f, "Disk", "FW1", "SATA"}};
    p.physical_disks = {{"0", "Disk", "SATA", "SSD", "SATA III 6Gb/s AHCI Controller", "Healthy", 97, 931.5, 75.0,
                         856.5, 8.1f, {"/", "/home"}, "FW1", "S123"}};
    FanTelemetry fan;
    fan.id = "sys-fan-1";
    fan.control_mode = "manual";
    fan.target_percentage = 60;
    fan.voltage_v = 12.0f;
    p.fans = {fan};
    // One default-constructed device is enough to make argb an object. Only the opening keys and
    // their defaults are checked further down.
    halvex::argb_records::ArgbState state;
    state.devices.push_back({});
    p.argb = state;

    // ordered_json keeps keys in the order they appear in the text; plain json would sort them,
    // which would hide an ordering error.
    const auto j = nlohmann::ordered_json::parse(telemetry_payload_to_json(p));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "uptime_seconds", "daemon_connected", "aio_pump_rpm",
                                              "cpu", "memory", "network", "gpu", "storage", "physical_disks", "fans",
                                              "argb"}));
    // Substring searches on the raw text check exact number spelling such as 1750.0, which
    // reparsing would lose.
    const std::string text = telemetry_payload_to_json(p);
    EXPECT_NE(text.find(R"("aio_pump_rpm":1750.0,"cpu")"), std::string::npos);
    EXPECT_NE(text.find(R"("cores":[{"index":0,"load":12.5},{"index":1,"load":0.0}])"), std::string::npos);
    EXPECT_NE(text.find(R"({"index":0,"name":"Core #0","load":6.3,"clock_mhz":3400,"clock_ghz":3.4,"temp_c":42.0})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("gpu":{"name":"RTX","utilization":40,"temp":61,"memory_used_mb":1024,)"
                        R"("memory_total_mb":8192,"fan_speed":40,"fan_rpm":1300,"power_draw_w":65.4,)"
                        R"("power_limit_w":220.0,"clock_graphics_mhz":1800,"clock_memory_mhz":7000,)"
                        R"("pstate":"Two","vbios":"N/A","driver_version":"535.1"})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("storage":[{"mount":"/","name":"/dev/sda2","used_gb":75.0,"total_gb":100.0,)"
                        R"("use_pct":75.0,"physical_device":"Disk","firmware":"FW1","bus_type":"SATA"}])"),
              std::string::npos);
    EXPECT_NE(text.find(R"("physical_disks":[{"id":"0","name":"Disk","bus_type":"SATA","media_type":"SSD",)"
                        R"("controller_type":"SATA III 6Gb/s AHCI Controller","health_status":"Healthy",)"
                        R"("health_pct":97,"size_gb":931.5,"used_gb":75.0,"free_gb":856.5,"use_pct":8.1,)"
                        R"("partitions":["/","/home"],"firmware":"FW1","serial_number":"S123"}])"),
              std::string::npos);
    // Every fan field the test did not set appears with its default value. With control_mode
    // "manual", target_percentage is written as the number 60, and is_adjustable comes out true.
    EXPECT_NE(text.find(R"("fans":[{"id":"sys-fan-1","name":"","fan_type":"","percentage":0,"rpm":0,"status":"",)"
                        R"("hardware_source":"","header_port":"","is_connected":false,"pin_type":"",)"
                        R"("voltage_v":12.0,"max_power_w":0.0,"control_mode":"manual","target_percentage":60,)"
                        R"("is_adjustable":true}])"),
              std::string::npos);
    EXPECT_NE(text.find(R"("argb":{"sync_all":true,"global_mode":"thermal_aura")"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

TEST(TelemetryJson, AutoFanWritesNullTargetAndNonFiniteNeverNullMemberIsNull) {
    FanTelemetry fan;
    fan.max_power_w = std::numeric_limits<float>::infinity();
    std::string out;
    // A fan with control_mode left unset writes null for target_percentage. An infinite
    // max_power_w is written as null even though that member is not optional.
    write_json(out, fan);
    EXPECT_NE(out.find(R"("max_power_w":null)"), std::string::npos);
    EXPECT_NE(out.find(R"("target_percentage":null)"), std::string::npos);
    // The initializer fills used_bytes, total_bytes and used_pct in that order. The integers print
    // without a fraction, and the NaN used_pct becomes null.
    MemoryTelemetry m{1, 2, std::nanf("")};
    out.clear();
    write_json(out, m);
    EXPECT_EQ(out, R"({"used_bytes":1,"total_bytes":2,"used_pct":null})");
}
