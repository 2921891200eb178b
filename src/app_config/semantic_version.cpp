/*
 * Parses, prints and orders semantic versions of the form major.minor.patch with an optional
 * -pre-release and +build part. Parsing peels off the build part at the first '+', then the
 * pre-release at the first '-' of what is left, and requires three dot-separated numeric core
 * parts. Precedence compares the core numbers, then the pre-release identifiers one by one; build
 * metadata never affects order.
 */
#include "app_config/semantic_version.hpp"

#include <algorithm>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

namespace halvex::app_config {

namespace {

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view part) {
    // A leading zero is rejected before parsing: "07" fails, while "0" passes.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    return platform::parse_decimal<std::uint64_t>(part);
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        // The text is split at each dot, so an empty piece, as in "a..b" or a leading or trailing
        // dot, fails the whole text.
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!platform::is_ascii_alnum(c) && c != '-') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool all_digits(std::string_view id) {
    // Empty text does not count as numeric.
    return !id.empty() && std::all_of(id.begin(), id.end(), platform::is_ascii_digit);
}

// One dot-separated pre-release identifier against another.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Numerically, without converting (identifiers may exceed 64 bits).
        while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
        while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers come first
    // Both identifiers are alphanumeric here and compare by bytes in ASCII order.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version without a pre-release ranks above one with a pre-release: 1.0.0 is greater than
    // 1.0.0-rc.1.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() && b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    std::string_view x = a.pre_release, y = b.pre_release;
    while (true) {
        auto dx = x.find('.'), dy = y.find('.');
        int c = compare_identifier(x.substr(0, dx), y.substr(0, dy));
        if (c != 0) return c;
        const bool endx = dx == std::string_view::npos, endy = dy == std::string_view::npos;
        // When all shared identifiers are equal, the shorter list ranks lower. For "alpha" against
        // "alpha.1", "alpha" matches, x has ended and y has not, giving -1.
        if (endx || endy) return endx == endy ? 0 : (endx ? -1 : 1);
        x.remove_prefix(dx + 1);
        y.remove_prefix(dy + 1);
    }
}

std::string SemanticVersion::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Separators appear only for non-empty parts, so a parsed version prints back in the same
    // form.
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // '+' is split first because build identifiers may contain '-'. "1.2.3-rc.1+b-7" gives build
    // "b-7", then pre-release "rc.1", then core "1.2.3".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first '-' starts the pre-release, so any later hyphens stay inside it: "1.0.0-x-y" gives
    // "x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    // The core needs two dots, so "1.2" is rejected for lacking the second one.
    auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, first));
    auto minor = parse_number(text.substr(first + 1, second - first - 1));
    auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace halvex::app_config
