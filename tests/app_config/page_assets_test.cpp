// The page files compiled into the program are byte for byte the built page files, and
// the two recorded script digests are those of the served scripts.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_config/page_assets.hpp"

namespace fs = std::filesystem;
using namespace halvex::app_config;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string csp_digest(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string served(std::string_view path) {
    const PageAsset* asset = PAGE_ASSETS.find(path);
    if (!asset) return "<missing>";
    auto bytes = decompress_asset(*asset);
    return bytes ? *bytes : "<undecodable>";
}

}  // namespace

TEST(PageAssets, HoldsExactlyTheFourPageFiles) {
    std::vector<std::string> paths;
    for (const auto& a : PAGE_ASSETS.files) paths.emplace_back(a.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/app.js", "/chart.umd.min.js", "/index.html", "/style.css"}));
}

TEST(PageAssets, EveryServedFileIsTheBuiltFileByteForByte) {
    const fs::path built = fs::path(HALVEX_BUILD_DIR) / "generated" / "page";
    for (const auto& asset : PAGE_ASSETS.files) {
        SCOPED_TRACE(std::string(asset.path));
        std::string expected = read_file(built / std::string(asset.path.substr(1)));
        EXPECT_FALSE(expected.empty());
        EXPECT_LT(asset.compressed_size, asset.size) << "stored compressed";
        std::string bytes = served(asset.path);
        EXPECT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
    }
}

TEST(PageAssets, SourcesAreTheFrontEndFilesAndChartJsFromNpm) {
    const fs::path src(HALVEX_SOURCE_DIR);
    EXPECT_TRUE(served("/index.html") == read_file(src / "public/index.html"));
    EXPECT_TRUE(served("/style.css") == read_file(src / "public/style.css"));
    EXPECT_TRUE(served("/chart.umd.min.js") == read_file(src / "node_modules/chart.js/dist/chart.umd.js"));
    EXPECT_NE(served("/chart.umd.min.js").find("4.4.1"), std::string::npos);
    // app.js: the parts of public/app/ in file-name order, or public/app.js.
    std::vector<fs::path> parts;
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
            if (parts.size() > 1 && !b.empty() && b.back() != '\n') b.push_back('\n');
            joined += b;
        }
    }
    EXPECT_TRUE(served("/app.js") == joined);
}

TEST(PageAssets, ScriptDigestsAre53CharactersAndMatchTheServedScripts) {
    ASSERT_EQ(PAGE_ASSETS.script_digests.size(), 2u);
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
    for (const char* miss : {"", "/", "/index.htm", "/index.html/", "index.html", "/APP.JS", "/app.jsx", "/../app.js"})
        EXPECT_EQ(PAGE_ASSETS.find(miss), nullptr) << miss;
    for (const auto& a : PAGE_ASSETS.files) EXPECT_EQ(PAGE_ASSETS.find(a.path), &a);
}

TEST(PageAssets, AddressPathsAndContentTypes) {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asset_path_for(c.request), c.path) << c.request;
        EXPECT_EQ(mime_type_for(asset_path_for(c.request)), c.mime) << c.request;
    }
}

TEST(PageAssets, CorruptStoredBytesAreRefusedNotServed) {
    const PageAsset* real = PAGE_ASSETS.find("/style.css");
    ASSERT_NE(real, nullptr);
    std::vector<unsigned char> broken(real->compressed, real->compressed + real->compressed_size);
    broken.resize(broken.size() / 2);
    PageAsset truncated{real->path, broken.data(), broken.size(), real->size};
    EXPECT_FALSE(decompress_asset(truncated).has_value());
    PageAsset wrong_size{real->path, real->compressed, real->compressed_size, real->size + 1};
    EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}
