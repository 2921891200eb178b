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

// Semantic-version precedence: negative when a comes before b, 0 when equal, positive after.
// The build part takes no part; a pre-release comes before its release.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace halvex::app_config
