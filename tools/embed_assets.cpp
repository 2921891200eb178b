// Build-time tool: compresses the page files with Brotli and writes them as a C++ source
// file holding the page file table, a perfect-hash index over its paths and the SHA-256
// digests of the two scripts in content-security-policy source form. It also writes each
// page file as served (after joining script parts) into an output folder, so tests can
// compare the served bytes with the built files.
//
//   embed_assets --out-cpp FILE --out-dir DIR
//                --asset ROUTE=FILE ...        (repeat a route to join several parts in order)
//                --blob NAME=FILE ...          (raw bytes, uncompressed)
//                --define NAME=VALUE ...       (every "@NAME@" in the page's text files becomes VALUE)
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string route;
    std::vector<std::string> parts;
    std::string bytes;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file_atomically(const fs::path& path, const std::string& bytes) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

std::string brotli_compress(const std::string& raw) {
    std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
    if (out_size == 0) out_size = raw.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

std::string csp_sha256(const std::string& raw) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(raw.data(), raw.size(), digest, &len, EVP_sha256(), nullptr))
        throw std::runtime_error("sha256 failed");
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Must match route_hash in src/app_config/page_assets.cpp.
uint32_t route_hash(const std::string& s, uint32_t seed) {
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Page text files take build settings; fonts and other binary files pass through untouched.
bool is_text_route(const std::string& route) {
    for (const char* ext : {".html", ".js", ".css"}) {
        const std::string e(ext);
        if (route.size() >= e.size() && route.compare(route.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

void replace_all(std::string& text, const std::string& token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// The first "@HALVEX_…@" token still in the text, or "".
std::string unset_token(const std::string& text) {
    for (std::size_t at = text.find("@HALVEX_"); at != std::string::npos; at = text.find("@HALVEX_", at + 1)) {
        auto end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 1);
        if (end != std::string::npos && text[end] == '@') return text.substr(at, end - at + 1);
    }
    return "";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "alignas(16) const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    if (bytes.empty()) out << "0";
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string out_cpp, out_dir;
        std::vector<Asset> assets;
        std::vector<std::pair<std::string, std::string>> blobs;
        std::vector<std::pair<std::string, std::string>> defines;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            std::string v = argv[++i];
            if (a == "--out-cpp") out_cpp = v;
            else if (a == "--out-dir") out_dir = v;
            else if (a == "--define") {
                auto eq = v.find('=');
                if (eq == std::string::npos || eq == 0) throw std::runtime_error("expected NAME=VALUE: " + v);
                defines.emplace_back("@" + v.substr(0, eq) + "@", v.substr(eq + 1));
            } else if (a == "--asset" || a == "--blob") {
                auto eq = v.find('=');
                if (eq == std::string::npos || eq == 0) throw std::runtime_error("expected NAME=FILE: " + v);
                std::string key = v.substr(0, eq), file = v.substr(eq + 1);
                if (a == "--blob") {
                    blobs.emplace_back(key, file);
                    continue;
                }
                if (key.empty() || key[0] != '/') throw std::runtime_error("route must start with '/': " + key);
                Asset* found = nullptr;
                for (auto& as : assets)
                    if (as.route == key) found = &as;
                if (!found) {
                    assets.push_back({key, {}, {}});
                    found = &assets.back();
                }
                found->parts.push_back(file);
            } else {
                throw std::runtime_error("unknown option " + a);
            }
        }
        if (out_cpp.empty() || out_dir.empty() || assets.empty())
            throw std::runtime_error("usage: embed_assets --out-cpp FILE --out-dir DIR --asset ROUTE=FILE...");

        fs::create_directories(out_dir);
        for (auto& as : assets) {
            for (const auto& part : as.parts) {
                std::string bytes = read_file(part);
                // Parts joined into one script each end with a line end, so one part's last
                // line never runs into the next part's first.
                if (as.parts.size() > 1 && !bytes.empty() && bytes.back() != '\n') bytes.push_back('\n');
                as.bytes += bytes;
            }
            if (is_text_route(as.route)) {
                for (const auto& [token, value] : defines) replace_all(as.bytes, token, value);
                if (auto left = unset_token(as.bytes); !left.empty())
                    throw std::runtime_error(as.route + " uses " + left + ", which no --define gives");
            }
            const fs::path written = fs::path(out_dir) / as.route.substr(1);
            fs::create_directories(written.parent_path());
            write_file_atomically(written, as.bytes);
        }

        // A perfect hash over the routes: the first seed for which every route has a slot
        // of its own in a table twice the size of the route list.
        const uint32_t slots = static_cast<uint32_t>(assets.size() * 2);
        uint32_t seed = 0;
        std::vector<int> table;
        for (;; ++seed) {
            table.assign(slots, -1);
            bool ok = true;
            for (std::size_t i = 0; i < assets.size() && ok; ++i) {
                uint32_t s = route_hash(assets[i].route, seed) % slots;
                if (table[s] != -1) ok = false;
                else table[s] = static_cast<int>(i);
            }
            if (ok) break;
            if (seed > 1000000) throw std::runtime_error("no perfect hash seed found");
        }

        std::ostringstream out;
        out << "// Generated by tools/embed_assets.cpp at build time. Do not edit.\n"
               "#include \"app_config/page_assets.hpp\"\n\nnamespace halvex::app_config {\nnamespace {\n\n";
        for (std::size_t i = 0; i < assets.size(); ++i)
            write_bytes(out, "asset_" + std::to_string(i), brotli_compress(assets[i].bytes));
        for (const auto& [name, file] : blobs) write_bytes(out, "blob_" + name, read_file(file));
        out << "\nconst PageAsset assets[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i)
            out << "    {\"" << assets[i].route << "\", asset_" << i << ", sizeof(asset_" << i << "), "
                << assets[i].bytes.size() << "u},\n";
        out << "};\n\nconst int16_t slots[] = {";
        for (int t : table) out << t << ',';
        out << "};\n\n}  // namespace\n\n";

        auto digest_of = [&](const std::string& route) {
            for (const auto& as : assets)
                if (as.route == route) return csp_sha256(as.bytes);
            throw std::runtime_error("no asset " + route + " for its digest");
        };
        out << "const PageAssets PAGE_ASSETS{\n    std::span<const PageAsset>(assets),\n"
               "    std::span<const int16_t>(slots),\n    "
            << seed << "u,\n    {\"" << digest_of("/chart.umd.min.js") << "\", \"" << digest_of("/app.js")
            << "\"},\n};\n\n";
        for (const auto& [name, file] : blobs)
            out << "const std::span<const unsigned char> " << name << "(blob_" << name << ", sizeof(blob_" << name
                << "));\n";
        out << "\n}  // namespace halvex::app_config\n";
        write_file_atomically(out_cpp, out.str());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
}
