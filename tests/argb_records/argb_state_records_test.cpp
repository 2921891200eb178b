/*
 * Checks the JSON text of ARGB state and device records: fields left unset write their defaults,
 * members follow a fixed declared order, strings are escaped, floats keep a decimal point, and an
 * empty openrgb_index writes null.
 */
#include "argb_records/argb_state_records.hpp"

#include <gtest/gtest.h>

using namespace halvex::argb_records;


TEST(ArgbStateJson, DefaultStateWithoutDevices) {
    ArgbState s;
    s.motherboard_name = "Board \"X\"";
    s.ram_modules_count = 2;
    s.gpu_name = "Graphics Processor";
    // Only the board name, module count and GPU name differ from the defaults; the quotes in the
    // board name come out as \" and an empty device list writes [].
    EXPECT_EQ(argb_state_to_json(s),
              R"({"sync_all":true,"global_mode":"thermal_aura","global_color":"#00E6FF","global_brightness":1.0,)"
              R"("global_speed":5,"channel_order":"RGB","r_gain":1.0,"g_gain":1.0,"b_gain":1.0,"devices":[],)"
              R"("openrgb_connected":true,"backend_status":"Native Direct Hardware Engine Active",)"
              R"("current_thermal_color":"#00E6FF","motherboard_name":"Board \"X\"","ram_modules_count":2,)"
              R"("gpu_name":"Graphics Processor"})");
}

TEST(ArgbStateJson, DeviceZoneAndLedMembersInDeclaredOrder) {
    ArgbDevice d;
    d.id = "ram-dimm-0";
    d.name = "DIMM";
    d.category = "dram";
    d.openrgb_index = 0;
    d.brightness = 0.85f;
    ArgbZone z;
    z.index = 1;
    z.name = "Header";
    z.zone_type = "5v_argb";
    z.led_count = 1;
    z.leds_max = 120;
    z.is_resizable = true;
    z.leds = {ArgbLed{0, "Header #1", "#FF0000"}};
    d.zones = {z};
    // Copying the zone's LEDs lets one LED appear both inside the zone and at device level; the
    // device's led_count stays 0, so it is not derived from its zones or LEDs.
    d.leds = z.leds;
    std::string out;
    serialize_argb_device(out, d);
    EXPECT_EQ(out,
              R"({"id":"ram-dimm-0","name":"DIMM","category":"dram","vendor":"","header_type":"","led_count":0,)"
              R"("current_color":"#00E6FF","target_color":"#00E6FF","mode":"thermal_aura","brightness":0.85,)"
              R"("speed":5,"is_enabled":true,"is_physical":true,"openrgb_index":0,"channel_order":"DEFAULT",)"
              R"("r_gain":1.0,"g_gain":1.0,"b_gain":1.0,"zones":[{"index":1,"name":"Header","zone_type":"5v_argb",)"
              R"("led_count":1,"leds_min":0,"leds_max":120,"is_resizable":true,"current_color":"#00E6FF",)"
              R"("target_color":"#00E6FF","mode":"thermal_aura","brightness":1.0,"is_enabled":true,)"
              R"("channel_order":"DEFAULT","r_gain":1.0,"g_gain":1.0,"b_gain":1.0,)"
              R"("leds":[{"index":0,"name":"Header #1","color":"#FF0000"}]}],)"
              R"("leds":[{"index":0,"name":"Header #1","color":"#FF0000"}]})");
    // An emptied optional must still write its key, with null as the value, rather than dropping
    // the member.
    d.openrgb_index.reset();
    out.clear();
    serialize_argb_device(out, d);
    EXPECT_NE(out.find(R"("openrgb_index":null,)"), std::string::npos);
}
