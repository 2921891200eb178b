#pragma once
// Whether the web view should composite with the GPU. A software GL rasteriser is no
// accelerator: compositing through it costs several cores for the same picture a plain
// software paint gives for a fraction of one, so with one (or with no GPU device at all) the
// web view never composites in hardware.
#include <functional>
#include <string>
#include <string_view>

namespace halvex::shell {

enum class AccelerationPolicy { on_demand, never };

struct DisplayOffer {
    std::string gl_renderer;       // the GL renderer string when known, else empty
    bool render_device = false;    // a GPU render device is present
};

AccelerationPolicy choose_acceleration_policy(const DisplayOffer& offer);

// What this machine offers. The renderer is the one HALVEX_GL_RENDERER names when set, else
// what query_renderer answers (the display's own GL); the render devices are looked for in
// HALVEX_DRI_DIR (default /dev/dri).
DisplayOffer probe_display_offer(const std::function<std::string()>& query_renderer);

}  // namespace halvex::shell
