#pragma once
// A semantic version (major.minor.patch, with optional pre-release and build parts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::app_config {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    std::string to_string() const;
};

// nullopt when text is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace halvex::app_config
