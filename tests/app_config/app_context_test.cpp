// The application configuration and the context built from it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <pthread.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "app_config/app_config.hpp"
#include "app_config/page_assets.hpp"
#include "core/setup_app.hpp"

using namespace halvex::app_config;

namespace {

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace

// The version the program reports, and the updater compares, is the one the build names its
// packages with, so that a version raised in one place only shows here.
TEST(AppConfig, TheReportedVersionIsTheBuildsOwn) {
    const AppConfig c = app_config();
    EXPECT_EQ(c.version, HALVEX_VERSION);
    const auto version = parse_semantic_version(c.version);
    ASSERT_TRUE(version.has_value()) << c.version;
    EXPECT_EQ(build_app_context(PAGE_ASSETS).package_info.version.to_string(), HALVEX_VERSION);
}

// The one window the set-up finds shows the page compiled into the program, with the page's own
// background behind it, so that no other colour shows before the page paints; it can shrink to
// its minimum from its first size, and it starts hidden for the delayed reveal.
TEST(AppConfig, TheMainWindowShowsTheEmbeddedPageOnThePagesBackground) {
    const AppConfig c = app_config();
    ASSERT_EQ(c.windows.size(), 1u);
    const MainWindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, halvex::core::MAIN_WINDOW_LABEL);
    EXPECT_FALSE(w.visible);
    EXPECT_LE(w.min_width, w.width);
    EXPECT_LE(w.min_height, w.height);

    const PageAsset* page = PAGE_ASSETS.find("/" + w.page);
    ASSERT_NE(page, nullptr) << w.page;
    const auto html = decompress_asset(*page);
    ASSERT_TRUE(html.has_value());
    // The page's first paint: the background colour of its root element.
    const std::regex root_background(R"(<html[^>]*background-color:\s*#([0-9a-fA-F]{6}))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*html, m, root_background)) << "the page names no background of its own";
    const unsigned long rgb = std::stoul(m[1].str(), nullptr, 16);
    EXPECT_EQ(w.background_color.red, (rgb >> 16) & 0xFF);
    EXPECT_EQ(w.background_color.green, (rgb >> 8) & 0xFF);
    EXPECT_EQ(w.background_color.blue, rgb & 0xFF);
    EXPECT_EQ(w.background_color.alpha, 255);
}

TEST(AppConfig, UpdaterHasOneHttpsManifestAddressAndAMinisignPublicKey) {
    AppConfig c = app_config();
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    const std::string& url = c.updater.endpoints[0];
    EXPECT_EQ(url, "https://" + update_host() + "/brimsen/update.json");
    EXPECT_FALSE(update_host().empty());
    EXPECT_EQ(update_host().find('/'), std::string::npos);

    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    std::string file = base64_decode(c.updater.pubkey);
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string comment = file.substr(0, newline);
    EXPECT_EQ(comment.rfind("untrusted comment: minisign public key ", 0), 0u) << comment;
    std::string key_line = file.substr(newline + 1);
    ASSERT_FALSE(key_line.empty());
    ASSERT_EQ(key_line.back(), '\n');
    key_line.pop_back();
    std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u);  // "Ed" + 8-byte key id + 32-byte Ed25519 key
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the same key id (little-endian in the key line).
    char id_hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(id_hex + 2 * i, 3, "%02X", static_cast<unsigned char>(key[2 + 7 - i]));
    EXPECT_NE(comment.find(id_hex), std::string::npos) << comment;
}

TEST(AppContext, BuiltOnTheContextThreadWithEveryValue) {
    AppContext ctx = build_app_context_on_context_thread(PAGE_ASSETS);
    EXPECT_EQ(ctx.assets, &PAGE_ASSETS);
    EXPECT_EQ(ctx.package_info.version.to_string(), ctx.config.version);
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    EXPECT_EQ(ctx.default_window_icon->width, 32);
    EXPECT_EQ(ctx.default_window_icon->height, 32);
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
    ASSERT_NE(ctx.window("main"), nullptr);
    EXPECT_EQ(ctx.window("other"), nullptr);
}

TEST(AppContext, ContextThreadHasAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    run_on_context_thread([&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(pthread_self(), caller);
    });
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack, 8388608u);
}

TEST(AppContext, AFailureOnTheContextThreadReachesTheCaller) {
    EXPECT_THROW(run_on_context_thread([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SemanticVersion, ParsesValidAndRefusesInvalidText) {
    struct Case {
        const char* text;
        bool ok;
        const char* round_trip;
    } cases[] = {
        {"0.6.3", true, "0.6.3"},           {"1.2.3-beta.1+build.5", true, "1.2.3-beta.1+build.5"},
        {"10.20.30", true, "10.20.30"},     {"0.6", false, ""},
        {"0.6.3.1", false, ""},             {"01.2.3", false, ""},
        {"a.b.c", false, ""},               {"1.2.3-", false, ""},
        {"", false, ""},                    {"1.2.3+", false, ""},
        {"1..3", false, ""},                {"-1.2.3", false, ""},
    };
    for (const auto& c : cases) {
        auto v = parse_semantic_version(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(v->to_string(), c.round_trip);
        }
    }
}
