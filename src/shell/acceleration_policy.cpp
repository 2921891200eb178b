/*
 * Decides whether the web view composites on the GPU: probe_display_offer gathers a renderer name
 * and whether a render node exists, and choose_acceleration_policy turns that offer into a policy.
 */
#include "shell/acceleration_policy.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/ascii_case.hpp"
#include "platform/program_paths.hpp"

namespace halvex::shell {
namespace {

// The match is an ASCII case-insensitive substring search, so a renderer string such as "LLVMpipe
// (…)" still counts as software.
bool names_software_rasteriser(std::string_view renderer) {
    constexpr std::array<std::string_view, 6> software{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                       "swiftshader", "lavapipe"};
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view name) { return platform::ascii_icontains(renderer, name); });
}

}  // namespace

AccelerationPolicy choose_acceleration_policy(const DisplayOffer& offer) {
    // A known renderer decides on its own; a render device counts only when there is no renderer
    // string, and an empty renderer with no device gives never.
    if (!offer.gl_renderer.empty()) {
        return names_software_rasteriser(offer.gl_renderer) ? AccelerationPolicy::never
                                                            : AccelerationPolicy::on_demand;
    }
    return offer.render_device ? AccelerationPolicy::on_demand : AccelerationPolicy::never;
}

DisplayOffer probe_display_offer(const std::function<std::string()>& query_renderer) {
    DisplayOffer offer;
    if (auto named = platform::process_env("HALVEX_GL_RENDERER")) offer.gl_renderer = *named;
    else if (query_renderer) offer.gl_renderer = query_renderer();
    const std::string dri = platform::process_env("HALVEX_DRI_DIR").value_or("/dev/dri");
    std::error_code ec;
    // A missing or unreadable folder ends the loop through ec, which leaves render_device false.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) {
            offer.render_device = true;
            break;
        }
    }
    return offer;
}

}  // namespace halvex::shell
