// The application configuration and the context built from it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <pthread.h>

#include <stdexcept>
#include <string>

#include "app_config/app_config.hpp"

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

TEST(AppConfig, IdentityAndWindow) {
    AppConfig c = app_config();
    EXPECT_EQ(c.version, "0.6.3");
    EXPECT_EQ(c.identifier, "com.halvex.monitor");
    ASSERT_EQ(c.windows.size(), 1u);
    const MainWindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Halvex \xE2\x80\x94 Hardware Telemetry Monitor");
    EXPECT_EQ(w.width, 1260);
    EXPECT_EQ(w.height, 780);
    EXPECT_EQ(w.min_width, 1000);
    EXPECT_EQ(w.min_height, 640);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.resizable && w.decorations);
    EXPECT_FALSE(w.maximized || w.always_on_top || w.skip_taskbar);
    EXPECT_EQ(w.background_color.red, 6);
    EXPECT_EQ(w.background_color.green, 8);
    EXPECT_EQ(w.background_color.blue, 14);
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
    EXPECT_EQ(ctx.package_info.version.major, 0u);
    EXPECT_EQ(ctx.package_info.version.minor, 6u);
    EXPECT_EQ(ctx.package_info.version.patch, 3u);
    EXPECT_EQ(ctx.package_info.version.to_string(), "0.6.3");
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
