// The renderer text rule, apart from the query (which needs GTK and GL): a program that uses
// only the rule links neither.
#include "shell/display_gl_renderer.hpp"

#include <string>

namespace halvex::shell {

std::string gl_renderer_text(const unsigned char* reported) {
    constexpr std::size_t longest = 200;
    std::string text;
    if (!reported) return text;
    for (const unsigned char* c = reported; *c >= 0x20 && *c != 0x7f && text.size() < longest; ++c)
        text.push_back(static_cast<char>(*c));
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    text.erase(0, first);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace halvex::shell
