#include "argb/argb_state.hpp"
#include "argb_hardware/hardware_scan.hpp"

namespace halvex::argb {

const ArgbServices& process_argb_services() {
    static const ArgbServices services = [] {
        ArgbServices s;
        s.scan_lighting_hardware = [] { return argb_hardware::scan_lighting_hardware(); };
        // The saved configuration and the effect engine join here as they are built.
        s.load_argb_config = [](ArgbState&) {};
        s.ensure_effect_engine = [] {};
        return s;
    }();
    return services;
}

}  // namespace halvex::argb
