#include <algorithm>

#include "argb/argb_config_reader.hpp"
#include "argb/argb_config_writer.hpp"
#include "argb/argb_state.hpp"
#include "argb/central_apply.hpp"
#include "argb/effect_engine.hpp"
#include "argb/lighting_catalog_refresh.hpp"
#include "argb_hardware/hardware_scan.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_connection_watch.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"

namespace halvex::argb {

ArgbServices& process_argb_services() {
    static ArgbServices services = [] {
        ArgbServices s;
        s.scan_lighting_hardware = [] {
            // From the first scan on the connection is watched: a server that goes is let go at
            // once, and one that comes (also later than this scan) is followed.
            (void)argb_hardware::start_openrgb_connection_watch(&request_lighting_follow_up,
                                                                &request_lighting_catalog_refresh);
            argb_hardware::HardwareScan scan = argb_hardware::scan_lighting_hardware();
            argb_hardware::note_openrgb_layout(scan.devices);
            // Read from a server: from now on its layout is watched for changes.
            if (std::any_of(scan.devices.begin(), scan.devices.end(),
                            [](const auto& d) { return d.openrgb_zone_leds.has_value(); }))
                ensure_lighting_catalog_watch();
            return scan;
        };
        s.load_argb_config = [](argb_records::ArgbState& state) { load_argb_config(state); };
        s.ensure_effect_engine = [] { ensure_effect_engine(); };
        s.spawn_config_save = [](const argb_records::ArgbState& state) { spawn_config_save(state); };
        s.save_argb_config = [](const argb_records::ArgbState& state) { save_argb_config_and_wait(state); };
        s.push_state_to_hardware = [](const argb_records::ArgbState& state) { push_state_to_hardware(state); };
        s.openrgb_resize_zone = [](std::uint32_t device, std::uint32_t zone, std::uint32_t leds) {
            (void)argb_hardware::openrgb_resize_zone(device, zone, leds);
        };
        s.reset_openrgb_custom_modes = [] { argb_hardware::reset_openrgb_custom_modes(); };
        s.output = process_lighting_output();
        s.openrgb_connected = [] { return argb_hardware::openrgb_server_answers(); };
        // One output waits for at most one unanswered reconnect of the OpenRGB server.
        s.as_one_output = [](const std::function<void()>& body) {
            auto output = argb_hardware::openrgb_push_scope();
            body();
        };
        // The catalog is read again whenever the OpenRGB client finds it old.
        argb_hardware::openrgb_client().set_layout_hook(&request_lighting_catalog_refresh);
        return s;
    }();
    return services;
}

}  // namespace halvex::argb
