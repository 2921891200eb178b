// The page files compiled into the program are byte for byte the built page files, and
// the two recorded script digests are those of the served scripts.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "app_config/page_assets.hpp"

namespace fs = std::filesystem;
using namespace halvex::app_config;

namespace {

// Opens the file in binary mode so its bytes compare exactly with the embedded copy. A file that
// cannot be opened is recorded as a test failure and read as empty text, so the calling test goes
// on to its other checks.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a script digest in the form a content security policy uses. SHA-256 gives 32 bytes,
// base64 turns them into 44 characters, and with the 8-character "'sha256-" prefix and the closing
// quote the result is 53 characters. The 64-byte buffer also holds the terminating NUL that
// EVP_EncodeBlock writes.
std::string csp_digest(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Returns what would be served for an exact path. It gives "<missing>" or "<undecodable>" instead
// of failing, so a comparison with file contents fails and the report still names the cause.
std::string served(std::string_view path) {
    const PageAsset* asset = PAGE_ASSETS.find(path);
    if (!asset) return "<missing>";
    auto bytes = decompress_asset(*asset);
    return bytes ? *bytes : "<undecodable>";
}

}  // namespace

const char* const FONT_FILES[] = {
    "outfit-latin-wght-normal.woff2",
    "outfit-latin-ext-wght-normal.woff2",
    "jetbrains-mono-latin-wght-normal.woff2",
    "jetbrains-mono-latin-ext-wght-normal.woff2",
    "jetbrains-mono-cyrillic-wght-normal.woff2",
    "jetbrains-mono-cyrillic-ext-wght-normal.woff2",
    "jetbrains-mono-greek-wght-normal.woff2",
    "jetbrains-mono-vietnamese-wght-normal.woff2",
};

// Typeface entries are the only ones exempt from the must-shrink check in the byte-for-byte test.
static bool is_font(std::string_view path) { return path.starts_with("/fonts/"); }

// Both lists are sorted before comparing, so the order of PAGE_ASSETS.files does not matter. A
// duplicate entry or any extra path still fails the check.
TEST(PageAssets, HoldsExactlyThePageFilesAndTheTypefaces) {
    std::vector<std::string> paths;
    for (const auto& a : PAGE_ASSETS.files) paths.emplace_back(a.path);
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected{"/app.js", "/chart.umd.min.js", "/favicon.ico", "/fonts.css", "/index.html",
                                      "/style.css"};
    for (const char* font : FONT_FILES) expected.push_back(std::string("/fonts/") + font);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
}

TEST(PageAssets, EveryServedFileIsTheBuiltFileByteForByte) {
    const fs::path built = fs::path(HALVEX_BUILD_DIR) / "generated" / "page";
    for (const auto& asset : PAGE_ASSETS.files) {
        SCOPED_TRACE(std::string(asset.path));
        // Drops the leading '/' so the path is joined under the build folder; an absolute right
        // operand would replace the folder instead.
        std::string expected = read_file(built / std::string(asset.path.substr(1)));
        EXPECT_FALSE(expected.empty());
        // The typefaces are compressed already; everything else shrinks.
        if (!is_font(asset.path)) {
            EXPECT_LT(asset.compressed_size, asset.size) << "stored compressed";
        }
        std::string bytes = served(asset.path);
        // Compares sizes first, so a mismatch reports two lengths. The later EXPECT_TRUE then
        // fails without printing whole files.
        EXPECT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
    }
}

TEST(PageAssets, SourcesAreTheFrontEndFilesAndChartJsFromNpm) {
    const fs::path src(HALVEX_SOURCE_DIR);
    EXPECT_TRUE(served("/index.html") == read_file(src / "public/index.html"));
    EXPECT_TRUE(served("/style.css") == read_file(src / "public/style.css"));
    EXPECT_TRUE(served("/fonts.css") == read_file(src / "public/fonts.css"));
    EXPECT_TRUE(served("/favicon.ico") == read_file(src / "icons/icon.ico"));
    // Copies each name into a std::string so starts_with and "+" can be used. The family folder is
    // chosen from the "outfit-" prefix; every other name goes to jetbrains-mono.
    for (const std::string font : FONT_FILES) {
        const std::string family = font.starts_with("outfit-") ? "outfit" : "jetbrains-mono";
        EXPECT_TRUE(served("/fonts/" + font) ==
                    read_file(src / "node_modules/@fontsource-variable" / family / "files" / font))
            << font;
    }
    EXPECT_TRUE(served("/chart.umd.min.js") == read_file(src / "node_modules/chart.js/dist/chart.umd.js"));
    EXPECT_NE(served("/chart.umd.min.js").find("4.4.1"), std::string::npos);
    // app.js: the parts of public/app/ in file-name order, or public/app.js.
    std::vector<fs::path> parts;
    // Collects the .js files directly in public/app. Sorting full paths from one folder orders
    // them by file name.
    if (fs::is_directory(src / "public/app"))
        for (const auto& e : fs::directory_iterator(src / "public/app"))
            if (e.path().extension() == ".js") parts.push_back(e.path());
    std::sort(parts.begin(), parts.end());
    std::string joined;
    if (parts.empty()) {
        joined = read_file(src / "public/app.js");
    } else {
        for (const auto& p : parts) {
            std::string b = read_file(p);
            // A newline is added only between several parts. For example, parts "x" and "y" join
            // as "x\ny\n", while a single part is taken exactly as it is.
            if (parts.size() > 1 && !b.empty() && b.back() != '\n') b.push_back('\n');
            joined += b;
        }
    }
    // The build's update host takes the place of its token, and no token is left.
    const std::string token = "@HALVEX_UPDATE_HOST@";
    // Asserts that the token is present before replacing, so the test cannot pass just because
    // there was nothing to fill in.
    ASSERT_NE(joined.find("'https://" + token + "/brimsen/update.json'"), std::string::npos);
    // Replaces every occurrence, resuming each search at the place the last replacement started.
    for (auto at = joined.find(token); at != std::string::npos; at = joined.find(token, at))
        joined.replace(at, token.size(), update_host());
    // So does the program's own version, the one its configuration names.
    const std::string version_token = "@HALVEX_APP_VERSION@";
    ASSERT_NE(joined.find("'" + version_token + "'"), std::string::npos);
    for (auto at = joined.find(version_token); at != std::string::npos; at = joined.find(version_token, at))
        joined.replace(at, version_token.size(), app_config().version);
    EXPECT_TRUE(served("/app.js") == joined);
    EXPECT_NE(served("/app.js").find("'" + app_config().version + "'"), std::string::npos);
    EXPECT_NE(served("/app.js").find("'https://" + update_host() + "/brimsen/update.json'"), std::string::npos);
    // Catches any token left over, not only the two filled in above.
    EXPECT_EQ(served("/app.js").find("@HALVEX_"), std::string::npos);
}

TEST(PageAssets, ScriptDigestsAre53CharactersAndMatchTheServedScripts) {
    ASSERT_EQ(PAGE_ASSETS.script_digests.size(), 2u);
    // The recorded digests are expected in this order: index 0 is the chart script and index 1 is
    // app.js.
    const char* scripts[] = {"/chart.umd.min.js", "/app.js"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(scripts[i]);
        std::string_view digest = PAGE_ASSETS.script_digests[i];
        EXPECT_EQ(digest.size(), 53u);
        EXPECT_EQ(digest.substr(0, 8), "'sha256-");
        EXPECT_EQ(digest.back(), '\'');
        EXPECT_EQ(std::string(digest), csp_digest(served(scripts[i])));
    }
}

TEST(PageAssets, LookupFindsOnlyExactPaths) {
    // Each miss is close to a real path: the root, a shorter name, a trailing slash, no leading
    // slash, a different case, a longer extension, or a parent step. Only exact matches may be
    // found.
    for (const char* miss : {"", "/", "/index.htm", "/index.html/", "index.html", "/APP.JS", "/app.jsx", "/../app.js"})
        EXPECT_EQ(PAGE_ASSETS.find(miss), nullptr) << miss;
    // Compares pointers, so find must return the entry inside files itself.
    for (const auto& a : PAGE_ASSETS.files) EXPECT_EQ(PAGE_ASSETS.find(a.path), &a);
}

TEST(PageAssets, AddressPathsAndContentTypes) {
    // The cases show that query strings and fragments are stripped and that both "" and "/"
    // resolve to the index page.
    struct Case {
        const char* request;
        const char* path;
        const char* mime;
    } cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/?x=1", "/index.html", "text/html; charset=utf-8"},
        {"/app.js?v=2", "/app.js", "text/javascript; charset=utf-8"},
        {"/style.css#top", "/style.css", "text/css; charset=utf-8"},
        {"/chart.umd.min.js", "/chart.umd.min.js", "text/javascript; charset=utf-8"},
        {"/fonts.css", "/fonts.css", "text/css; charset=utf-8"},
        {"/fonts/outfit-latin-wght-normal.woff2", "/fonts/outfit-latin-wght-normal.woff2", "font/woff2"},
        {"/favicon.ico", "/favicon.ico", "image/x-icon"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asset_path_for(c.request), c.path) << c.request;
        EXPECT_EQ(mime_type_for(asset_path_for(c.request)), c.mime) << c.request;
    }
}

TEST(PageAssets, CorruptStoredBytesAreRefusedNotServed) {
    const PageAsset* real = PAGE_ASSETS.find("/style.css");
    ASSERT_NE(real, nullptr);
    // The vector owns the shortened copy, so the truncated asset's pointer stays valid until the
    // end of the test.
    std::vector<unsigned char> broken(real->compressed, real->compressed + real->compressed_size);
    broken.resize(broken.size() / 2);
    // Halving the compressed bytes, or claiming one byte more than the true size, must both make
    // decompress_asset return an empty optional.
    PageAsset truncated{real->path, broken.data(), broken.size(), real->size};
    EXPECT_FALSE(decompress_asset(truncated).has_value());
    PageAsset wrong_size{real->path, real->compressed, real->compressed_size, real->size + 1};
    EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

// The page build fills in the update host it is given, so a build for another host names that
// host; a token that no setting fills stops the build instead of reaching the page.
TEST(PageAssets, TheBuildFillsInItsUpdateHostAndRefusesAnUnfilledToken) {
    const fs::path tool = fs::path(HALVEX_BUILD_DIR) / "halvex_embed_assets";
    ASSERT_TRUE(fs::exists(tool)) << tool;
    // Names the folder after the process id so simultaneous runs do not share files.
    const fs::path dir = fs::temp_directory_path() / ("halvex-embed-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string script = write("a.js", "const U = 'https://@HALVEX_UPDATE_HOST@/brimsen/update.json';\n");
    // The explicit length of 15 (4 + 1 NUL + 10) keeps the bytes after the embedded NUL, which a
    // plain C string would cut off.
    const std::string font = write("f.woff2", std::string("wOF2\0@HALVEX_X@", 15));
    auto run = [&](const std::string& extra) {
        // Paths are single-quoted for the shell and error output is discarded. The same script
        // file is given as both scripts.
        const std::string cmd = "'" + tool.string() + "' --out-cpp '" + (dir / "out.cpp").string() + "' --out-dir '" +
                                (dir / "page").string() + "' --asset /chart.umd.min.js=" + script +
                                " --asset /app.js=" + script + " --asset /fonts/f.woff2=" + font + " " + extra +
                                " 2>/dev/null";
        return std::system(cmd.c_str());
    };
    // With the host defined, the tool exits with zero and the written app.js holds the host in
    // place of the token.
    EXPECT_EQ(run("--define HALVEX_UPDATE_HOST=updates.other.example:8443"), 0);
    EXPECT_EQ(read_file(dir / "page" / "app.js"), "const U = 'https://updates.other.example:8443/brimsen/update.json';\n");
    // Although the font bytes look like a token, they must be copied unchanged.
    EXPECT_EQ(read_file(dir / "page" / "fonts" / "f.woff2"), std::string("wOF2\0@HALVEX_X@", 15)) << "binary files untouched";
    // Without any define, the host token stays unfilled and the tool must exit with a nonzero
    // status.
    EXPECT_NE(run(""), 0) << "the host token left unfilled";
    fs::remove_all(dir);
}
