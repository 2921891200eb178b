#pragma once
// The update manifest the update server publishes:
//   {"version": "0.7.0", "notes": "…", "pub_date": "2025-06-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/halvex-0.7.0.tar.gz", "signature": "…"}}}
// Read defensively: size and nesting capped, every member's type checked.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app_config/semantic_version.hpp"
#include "updater/publish_date.hpp"

namespace halvex::updater {

inline constexpr std::size_t MAX_MANIFEST_BYTES = 1u << 20;
inline constexpr std::size_t MAX_MANIFEST_NESTING = 256;
inline constexpr const char* PLATFORM_KEY = "linux-x86_64";

struct PlatformPackage {
    std::string url;
    std::string signature;  // minisign signature text
};

struct UpdateManifest {
    app_config::SemanticVersion version;
    std::string version_text;  // as the manifest wrote it
    std::optional<std::string> notes;
    std::optional<PublishDate> pub_date;
    // This platform's entry; nullopt when the manifest has none for it.
    std::optional<PlatformPackage> package;
    std::string package_error;  // why the entry is missing or unusable
};

struct ManifestParse {
    std::optional<UpdateManifest> manifest;
    std::string error;
};

ManifestParse parse_update_manifest(std::string_view text);

}  // namespace halvex::updater
