/*
 * Implements the header's locale-free helpers byte by byte with its character folds; comparisons
 * fold each pair as it is compared, so no lowered copy is built.
 */
#include "platform/ascii_case.hpp"

#include <algorithm>

namespace halvex::platform {
namespace {

bool same_ascii_letter(char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); }

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper_char(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding never changes length, so unequal sizes cannot match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_ascii_letter);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool ascii_icontains(std::string_view text, std::string_view part) {
    // std::search finds an empty part at begin, which is end for empty text; this return answers
    // true there too.
    if (part.empty()) return true;
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same_ascii_letter) != text.end();
}

std::string_view trim_ascii(std::string_view text) {
    const auto begin = text.find_first_not_of(kAsciiWhiteSpace);
    if (begin == std::string_view::npos) return {};
    // Example: "  ab " gives begin 2, last 3, length 2.
    return text.substr(begin, text.find_last_not_of(kAsciiWhiteSpace) - begin + 1);
}

}  // namespace halvex::platform
