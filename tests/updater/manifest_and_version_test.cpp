// The update manifest read defensively, and version precedence.
#include <gtest/gtest.h>

#include "app_config/semantic_version.hpp"
#include "updater/update_manifest.hpp"

using namespace halvex;
using namespace halvex::updater;

namespace {

// cmp parses both texts and fails the test if either is not a semantic version before comparing
// them. It returns compare_precedence's raw result.
int cmp(const char* a, const char* b) {
    auto va = app_config::parse_semantic_version(a);
    auto vb = app_config::parse_semantic_version(b);
    EXPECT_TRUE(va && vb) << a << " " << b;
    return app_config::compare_precedence(*va, *vb);
}

TEST(VersionPrecedence, FollowsSemanticVersioning) {
    // Each before the next.
    const char* order[] = {"0.6.3-alpha", "0.6.3-alpha.1", "0.6.3-alpha.beta", "0.6.3-beta", "0.6.3-beta.2",
                           "0.6.3-beta.11", "0.6.3-rc.1", "0.6.3", "0.6.4", "0.6.10", "0.7.0", "1.0.0",
                           "10.0.0"};
    // The count comes from the array, so adding a version to the list needs no other change.
    const std::size_t n = sizeof order / sizeof order[0];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Every ordered pair is compared, including each version with itself and both
            // directions.
            int c = cmp(order[i], order[j]);
            const int expected = i < j ? -1 : (i == j ? 0 : 1);
            // compare_precedence may return any magnitude, so only its sign is compared, as -1, 0
            // or 1.
            EXPECT_EQ((c > 0) - (c < 0), expected) << order[i] << " vs " << order[j];
        }
    // Build data after + is ignored in both directions, even when it differs.
    EXPECT_EQ(cmp("0.6.3+build.7", "0.6.3"), 0);
    EXPECT_EQ(cmp("0.6.3-rc.1+a", "0.6.3-rc.1+b"), 0);
    // Numeric prerelease parts too long for 64 bits are still ordered as numbers. The 23-digit one
    // ranks below the 24-digit one, which is not what digit-by-digit text order would give.
    EXPECT_LT(cmp("1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"), 0);
}

// Only the linux-x86_64 entry is picked. The windows entry is there to show that other platforms
// are ignored.
const char* GOOD = R"({"version":"0.7.0","notes":"Faster.","pub_date":"2025-06-01T09:05:00.5+02:00",
  "platforms":{"linux-x86_64":{"url":"https://updates.example/h.tar.gz","signature":"sig"},
               "windows-x86_64":{"url":"https://x/y.msi","signature":"s"}}})";

TEST(UpdateManifest, ReadsEveryMember) {
    auto p = parse_update_manifest(GOOD);
    ASSERT_TRUE(p.manifest) << p.error;
    EXPECT_EQ(p.manifest->version_text, "0.7.0");
    EXPECT_EQ(p.manifest->notes, "Faster.");
    ASSERT_TRUE(p.manifest->pub_date);
    // publish_date_text gives the same form that check_app_update reports.
    EXPECT_EQ(publish_date_text(*p.manifest->pub_date), "2025-06-01 9:05:00.5 +02:00:00");
    ASSERT_TRUE(p.manifest->package);
    EXPECT_EQ(p.manifest->package->url, "https://updates.example/h.tar.gz");
    EXPECT_EQ(p.manifest->package->signature, "sig");
}

TEST(UpdateManifest, OptionalMembersMayBeAbsentOrNull) {
    auto p = parse_update_manifest(R"({"version":"1.0.0","notes":null})");
    ASSERT_TRUE(p.manifest) << p.error;
    EXPECT_FALSE(p.manifest->notes);
    EXPECT_FALSE(p.manifest->pub_date);
    EXPECT_FALSE(p.manifest->package);
    // A manifest with no platforms is still accepted. The problem is kept in package_error for
    // later use.
    EXPECT_EQ(p.manifest->package_error, "the update manifest lists no platforms");
    p = parse_update_manifest(R"({"version":"1.0.0","platforms":{"darwin-aarch64":{}}})");
    ASSERT_TRUE(p.manifest);
    // A platforms object without linux-x86_64 gives a different reason, which names the platform.
    EXPECT_EQ(p.manifest->package_error, "the update manifest offers no package for linux-x86_64");
    p = parse_update_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":5,"signature":"s"}}})");
    ASSERT_TRUE(p.manifest);
    // A url that is not text leaves no package, and the manifest is still accepted.
    EXPECT_FALSE(p.manifest->package);
}

TEST(UpdateManifest, MalformedManifestsAreRefusedWithAReason) {
    // 300 nested arrays inside a member go past the parser's depth limit.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    std::string nested_in_member = R"({"version":"1.0.0","x":)" + deep + "}";
    // The notes alone fill MAX_MANIFEST_BYTES, so the whole text is over the limit.
    std::string huge = R"({"version":"1.0.0","notes":")" + std::string(MAX_MANIFEST_BYTES, 'a') + "\"}";
    struct Case {
        std::string text, error;
    };
    // The last two cases put a valid object before a NUL byte. A NUL anywhere is refused, with or
    // without text after it.
    const Case cases[] = {
        {"", "invalid update manifest: not JSON"},
        {"{", "invalid update manifest: not JSON"},
        {"[1,2]", "invalid update manifest: not a JSON object"},
        {R"({"notes":"x"})", "invalid update manifest: no text \"version\""},
        {R"({"version":7})", "invalid update manifest: no text \"version\""},
        {R"({"version":"v1.0.0"})", "invalid update manifest: \"v1.0.0\" is not a semantic version"},
        {R"({"version":"1.0"})", "invalid update manifest: \"1.0\" is not a semantic version"},
        {R"({"version":"1.0.0","notes":["a"]})", "invalid update manifest: \"notes\" is not a text"},
        {R"({"version":"1.0.0","pub_date":12})", "invalid update manifest: \"pub_date\" is not a text"},
        {R"({"version":"1.0.0","pub_date":"yesterday"})",
         "invalid update manifest: \"pub_date\" is not an RFC 3339 date-time"},
        {nested_in_member, "invalid update manifest: nested too deeply"},
        {huge, "invalid update manifest: larger than 1 MiB"},
        {std::string(R"({"version":"1.0.0"})") + '\0' + "{{{{ not json", "invalid update manifest: holds a NUL byte"},
        {std::string(R"({"version":"1.0.0"})") + '\0', "invalid update manifest: holds a NUL byte"},
    };
    for (const auto& c : cases) {
        auto p = parse_update_manifest(c.text);
        // Texts are cut to 60 characters so the huge case does not flood the failure message.
        EXPECT_FALSE(p.manifest) << c.text.substr(0, 60);
        EXPECT_EQ(p.error, c.error) << c.text.substr(0, 60);
    }
}

TEST(UpdateManifest, BracketsInsideTextsDoNotCountAsNesting) {
    std::string notes(1000, '[');
    // 1000 '[' characters and an escaped quote inside a string must not count toward nesting
    // depth. This also shows that the depth check respects escapes.
    auto p = parse_update_manifest(R"({"version":"1.0.0","notes":")" + notes + R"(\"[["})");
    ASSERT_TRUE(p.manifest) << p.error;
}

}  // namespace
