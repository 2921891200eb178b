#include "shell/acceleration_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../platform/test_tree.hpp"

using namespace halvex::shell;

TEST(AccelerationPolicy, ASoftwareRasteriserOrNoDeviceMeansNever) {
    struct Case {
        DisplayOffer offer;
        AccelerationPolicy want;
    };
    const Case cases[] = {
        {{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, AccelerationPolicy::never},
        {{"Mesa Software Rasterizer", false}, AccelerationPolicy::never},
        {{"softpipe", true}, AccelerationPolicy::never},
        {{"Google SwiftShader", true}, AccelerationPolicy::never},
        {{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", true}, AccelerationPolicy::on_demand},
        {{"NVIDIA GeForce RTX 3070/PCIe/SSE2", true}, AccelerationPolicy::on_demand},
        {{"Mesa Intel(R) UHD Graphics 630 (CFL GT2)", false}, AccelerationPolicy::on_demand},
        {{"", true}, AccelerationPolicy::on_demand},
        {{"", false}, AccelerationPolicy::never},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_acceleration_policy(c.offer), c.want) << c.offer.gl_renderer;
}

TEST(AccelerationPolicy, ProbeReadsTheInjectedRendererAndDeviceFolder) {
    halvex::test::TempTree tree;
    tree.write("dri/card0", "");
    ::setenv("HALVEX_DRI_DIR", tree.path("dri").c_str(), 1);
    ::setenv("HALVEX_GL_RENDERER", "llvmpipe (LLVM 15.0.6, 256 bits)", 1);
    DisplayOffer offer = probe_display_offer();
    EXPECT_EQ(offer.gl_renderer, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_FALSE(offer.render_device);  // a card node alone is no render device
    tree.write("dri/renderD128", "");
    ::unsetenv("HALVEX_GL_RENDERER");
    offer = probe_display_offer();
    EXPECT_TRUE(offer.render_device);
    EXPECT_EQ(choose_acceleration_policy(offer), AccelerationPolicy::on_demand);
    ::unsetenv("HALVEX_DRI_DIR");
}
