/*
 * Tests the acceleration choice. choose_acceleration_policy maps a DisplayOffer (renderer text and
 * whether a render device exists) to never or on_demand. probe_display_offer builds that offer
 * from HALVEX_GL_RENDERER or the display query, and from the device folder named by
 * HALVEX_DRI_DIR. gl_renderer_text cleans the driver's renderer string. Tests that set the
 * variables unset them before they end.
 */
#include "shell/acceleration_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/display_gl_renderer.hpp"

#include "../platform/test_tree.hpp"

using namespace halvex::shell;

TEST(AccelerationPolicy, ASoftwareRasteriserOrNoDeviceMeansNever) {
    struct Case {
        DisplayOffer offer;
        AccelerationPolicy want;
    };
    // A software rasteriser name gives never even when a device exists, and a hardware name gives
    // on_demand even without one. An empty name leaves the choice to the device flag, as the last
    // two cases show.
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
    int queries = 0;
    // The query counts its calls and answers with empty text, so the test can see whether the
    // probe asked the display at all.
    auto no_gl = [&] {
        ++queries;
        return std::string();
    };
    DisplayOffer offer = probe_display_offer(no_gl);
    EXPECT_EQ(offer.gl_renderer, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(queries, 0) << "the named renderer stands for the display's own";
    EXPECT_FALSE(offer.render_device);  // a card node alone is no render device
    // A render node is added and the named renderer removed. The probe now queries once, gets
    // empty text, and the device alone gives on_demand.
    tree.write("dri/renderD128", "");
    ::unsetenv("HALVEX_GL_RENDERER");
    offer = probe_display_offer(no_gl);
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(offer.render_device);
    EXPECT_EQ(choose_acceleration_policy(offer), AccelerationPolicy::on_demand);
    ::unsetenv("HALVEX_DRI_DIR");
}

// The display's answer decides over the device folder: a render node next to a software
// rasteriser (a virtual GPU without 3D, a driver that fell back) still means never.
TEST(AccelerationPolicy, TheQueriedRendererDecidesOverTheDeviceFolder) {
    halvex::test::TempTree tree;
    tree.write("dri/renderD128", "");
    ::setenv("HALVEX_DRI_DIR", tree.path("dri").c_str(), 1);
    ::unsetenv("HALVEX_GL_RENDERER");
    struct Case {
        const char* queried;
        AccelerationPolicy want;
    };
    // A render node is present in every case. The virgl case shows that a software rasteriser name
    // counts even in upper case and inside parentheses.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", AccelerationPolicy::never},
        {"virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))", AccelerationPolicy::never},
        {"Mesa Intel(R) UHD Graphics 630 (CFL GT2)", AccelerationPolicy::on_demand},
        {"", AccelerationPolicy::on_demand},  // no GL answer: the device folder decides
    };
    for (const auto& c : cases) {
        DisplayOffer offer = probe_display_offer([&] { return std::string(c.queried); });
        EXPECT_EQ(offer.gl_renderer, c.queried);
        EXPECT_EQ(choose_acceleration_policy(offer), c.want) << c.queried;
    }
    ::setenv("HALVEX_GL_RENDERER", "NVIDIA GeForce RTX 3070/PCIe/SSE2", 1);
    EXPECT_EQ(choose_acceleration_policy(probe_display_offer([] { return std::string("llvmpipe"); })),
              AccelerationPolicy::on_demand)
        << "the variable overrides what the display answers";
    ::unsetenv("HALVEX_GL_RENDERER");
    ::unsetenv("HALVEX_DRI_DIR");
}

// The driver's string is outside input: kept only up to a control character, trimmed, bounded.
TEST(AccelerationPolicy, TheReportedRendererStringIsKeptSafely) {
    const std::string long_name(500, 'x');
    struct Case {
        const char* reported;
        std::string want;
    };
    // A null pointer and blank text give empty text, and surrounding spaces are trimmed. Text ends
    // at the first control character (newline, escape or DEL), and the 500-character name is cut
    // to 200.
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"   ", ""},
        {"  llvmpipe (LLVM 15.0.6, 256 bits)  ", "llvmpipe (LLVM 15.0.6, 256 bits)"},
        {"AMD Radeon\nllvmpipe", "AMD Radeon"},  // nothing after a line break is read
        {"AMD Radeon\n", "AMD Radeon"},
        {"softpipe\x1b[31m", "softpipe"},
        {"NVIDIA\x7f", "NVIDIA"},
        {long_name.c_str(), std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        // The cast matches the unsigned byte pointer that OpenGL's string query returns.
        EXPECT_EQ(gl_renderer_text(reinterpret_cast<const unsigned char*>(c.reported)), c.want)
            << (c.reported ? c.reported : "(null)");
    }
}
