/*
 * Decides whether a package may be unpacked. A case-insensitive match with a pinned digest accepts
 * it at once; otherwise its minisign signature is fetched for a download or read from disk for a
 * local archive, and checked with the injected verifier and the public key.
 */
#include "argb_module/package_verification.hpp"

#include <fstream>
#include <sstream>

#include "platform/ascii_case.hpp"

namespace halvex::argb_module {
namespace {

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

std::optional<std::string> read_local_signature(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "no signature file " + path.string();
        return std::nullopt;
    }
    if (size > kMaxSignatureBytes) {
        error = "signature file " + path.string() + " is too large";
        return std::nullopt;
    }
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    if (!f) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    return s.str();
}

}  // namespace

std::vector<std::string> pinned_package_digests(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
#ifdef HALVEX_ARGB_MODULE_SHA256
    std::string list = HALVEX_ARGB_MODULE_SHA256;
#else
    std::string list;
#endif
    // The run-time list is appended after a "|"; an unset variable adds only a separator, which
    // yields no entry.
    if (env) list += "|" + env("HALVEX_ARGB_MODULE_SHA256").value_or("");
    std::vector<std::string> out;
    std::string cur;
    // The trailing ";" ends the last token, and runs of separators give no empty entries: "AB,
    // CD|" gives AB and CD.
    for (char c : list + ";") {
        if (c == '|' || c == ';' || c == ',' || platform::is_ascii_space(c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return out;
}

PackageVerdict verify_module_package(const std::filesystem::path& package, const std::string& sha256_hex,
                                     const PackageOrigin& origin, const PackageTrust& trust) {
    // The comparison ignores case, so the upper-case digest of sha256_file_hex matches a
    // lower-case pin.
    for (const auto& pinned : trust.pinned_sha256)
        if (platform::ascii_iequals(pinned, sha256_hex)) return {true, ""};

    std::string error;
    std::optional<std::string> signature;
    if (origin.downloaded) {
        if (trust.fetch_signature) signature = trust.fetch_signature(origin.address + ".minisig", error);
        else error = "no signature source";
    } else {
        signature = read_local_signature(origin.address + ".minisig", error);
    }
    if (!signature) return {false, "its SHA-256 is not a known package digest and " + error};
    // A signature that was found is still refused when no key or verifier is configured.
    if (trust.public_key.empty() || !trust.verify_signature) return {false, "no public key to check its signature"};
    if (auto bad = trust.verify_signature(package, *signature, trust.public_key)) return {false, *bad};
    return {true, ""};
}

}  // namespace halvex::argb_module
