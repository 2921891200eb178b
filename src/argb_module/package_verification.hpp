#pragma once
// Only a package that is known is unpacked: its SHA-256 equals a digest pinned at build
// time, or its minisign signature (the source's address with ".minisig" added, or the file
// of that name beside a local archive) verifies against the updater's public key.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvex::argb_module {

struct PackageOrigin {
    bool downloaded = false;
    std::string address;  // the source's address, or the local archive's path
};

struct PackageVerdict {
    bool ok = false;
    std::string reason;  // why it failed
};

struct PackageTrust {
    std::vector<std::string> pinned_sha256;  // hexadecimal, either case
    std::string public_key;                  // the updater's minisign public key as configured
    // The signature text beside a downloaded package; nothing (with the reason) when it cannot be had.
    std::function<std::optional<std::string>(const std::string& address, std::string& error)> fetch_signature;
    // Verifies the file against the signature text with the public key; nothing when good, else why not.
    std::function<std::optional<std::string>(const std::filesystem::path& file, const std::string& signature,
                                             const std::string& public_key)>
        verify_signature;
};

PackageVerdict verify_module_package(const std::filesystem::path& package, const std::string& sha256_hex,
                                     const PackageOrigin& origin, const PackageTrust& trust);

// The pinned digests of the build, and those HALVEX_ARGB_MODULE_SHA256 adds at run time
// (separated by "|", ";", "," or blanks).
std::vector<std::string> pinned_package_digests(const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace halvex::argb_module
