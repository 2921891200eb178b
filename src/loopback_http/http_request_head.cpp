/*
 * Parses and checks the head of one HTTP/1.x request. find_head_end finds the empty line as bytes
 * arrive. parse_request_head then splits the request line, checks the method, target and version,
 * collects the header fields and settles the body's framing. RequestHead's accessors read that
 * result later: field and query_param return first matches, and keep_alive combines the Connection
 * options with the version. Any malformed piece yields a HeadError whose status the server sends
 * back.
 */
#include "loopback_http/http_request_head.hpp"

#include <algorithm>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"
#include "platform/line_splitter.hpp"

namespace halvex::loopback_http {

namespace {

// RFC 9110 token characters (method and field names).
bool is_token_char(char c) {
    // Letters and digits plus the listed symbols; a space or a colon ends a token.
    return platform::is_ascii_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty name is not a token, so a field line that starts with ':' or a request line that starts
// with a space is refused.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Field values: visible characters, spaces, tabs and bytes of UTF-8 text; no controls.
bool valid_value(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        // Tab is the only control byte let through; DEL is refused as well, and bytes from 0x80 up
        // pass.
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

bool valid_target(std::string_view s) {
    // Only origin-form targets starting with '/' pass, so absolute URLs and '*' give 400; spaces
    // and control bytes are refused anywhere in the target.
    if (s.empty() || s.front() != '/') return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

}  // namespace

std::string_view RequestHead::field(std::string_view name) const {
    for (const auto& [key, value] : fields)
        if (platform::ascii_iequals(key, name)) return value;
    // An absent field reads as an empty view, the same as a field sent with an empty value.
    return {};
}

bool RequestHead::keep_alive() const {
    // The Connection field is a list of options.
    bool close = false, keep = false;
    for (const auto& [key, value] : fields) {
        if (!platform::ascii_iequals(key, "Connection")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto option = platform::trim_ascii(rest.substr(0, comma));
            if (platform::ascii_iequals(option, "close")) close = true;
            if (platform::ascii_iequals(option, "keep-alive")) keep = true;
            // Steps past the comma, or to the end when none is left; empty options from ",," trim
            // to nothing and match neither word.
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
    }
    // close wins when both options appear. Otherwise HTTP/1.1 keeps the connection by default and
    // HTTP/1.0 only when it asks. Example: "Connection: keep-alive, close" on 1.1 gives false.
    if (close) return false;
    return minor_version >= 1 || keep;
}

std::string RequestHead::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        // Keys are compared after decoding, so "a%62" matches the name "ab"; a later duplicate is
        // never reached.
        if (percent_decode(key, true) != name) continue;
        // A key without '=' (as in "?flag") counts as present with an empty value.
        return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    return {};
}

std::size_t find_head_end(std::string_view buffer, std::size_t resume_at) {
    // The empty line may have started up to two bytes before the previous end ("\n\r" + "\n").
    std::size_t at = resume_at > 2 ? resume_at - 2 : 0;
    while ((at = buffer.find('\n', at)) != std::string_view::npos) {
        // A bare "\n\n" also ends the head, matching the bare-LF lines the parser accepts.
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n') return at + 2;
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') return at + 3;
        ++at;
    }
    return std::string_view::npos;
}

std::variant<RequestHead, HeadError> parse_request_head(std::string_view head, std::size_t max_fields) {
    RequestHead req;
    // Lines end in "\r\n", or in a bare "\n" from a lenient client.
    const auto lines = platform::split_lines(head, platform::CarriageReturn::dropped);
    std::string_view line = lines.empty() ? std::string_view() : lines.front();

    // method SP target SP HTTP/1.x
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are required: a missing part or an extra space (such as one inside the
    // target) gives 400.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return HeadError{400};
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || !valid_target(target)) return HeadError{400};
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") {
        // A version that starts with "HTTP/" but has another major number, such as "HTTP/2.0",
        // gets 505; any other shape is malformed.
        return HeadError{version.substr(0, 5) == "HTTP/" ? 505 : 400};
    }
    // "HTTP/1.2" and above have the right shape but an unsupported minor version.
    if (version[7] != '0' && version[7] != '1') return HeadError{505};
    req.method = method;
    req.target = target;
    req.minor_version = version[7] - '0';
    auto question = target.find('?');
    // The path keeps '+' literal; only query values treat '+' as a space.
    req.path = percent_decode(target.substr(0, question), false);
    if (question != std::string_view::npos) req.query = target.substr(question + 1);
    // A fragment after '#' is dropped from the stored query.
    if (auto hash = req.query.find('#'); hash != std::string::npos) req.query.resize(hash);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        line = lines[i];
        // The first empty line ends the fields.
        if (line.empty()) break;
        // Folded continuation lines are obsolete and refused.
        if (line.front() == ' ' || line.front() == '\t') return HeadError{400};
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return HeadError{400};
        // Checked before the trim: the only white space a valid value holds is spaces and tabs.
        if (!valid_value(line.substr(colon + 1))) return HeadError{400};
        std::string_view value = platform::trim_ascii(line.substr(colon + 1));
        // Checked before adding, so exactly max_fields fields are accepted and one more gives 431.
        if (req.fields.size() >= max_fields) return HeadError{431};
        req.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }

    // The body's framing: one length (repeats must agree), or chunked, never both.
    for (const auto& [key, value] : req.fields) {
        if (platform::ascii_iequals(key, "Content-Length")) {
            const auto length = platform::parse_decimal<std::uint64_t>(value);
            if (!length) return HeadError{400};
            // Repeated Content-Length fields are accepted only when they carry the same number.
            if (req.content_length && *req.content_length != *length) return HeadError{400};
            req.content_length = *length;
        } else if (platform::ascii_iequals(key, "Transfer-Encoding")) {
            // Only a lone "chunked" is taken; other codings, a list such as "gzip, chunked", or a
            // second Transfer-Encoding field give 501.
            if (!platform::ascii_iequals(platform::trim_ascii(value), "chunked") || req.chunked) return HeadError{501};
            req.chunked = true;
        }
    }
    // A length and chunked together would frame the body two ways, so the head is refused.
    if (req.chunked && req.content_length) return HeadError{400};
    return req;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Two characters must follow the '%'. Example: "%41" becomes 'A', while "%4" at the end or
        // "%zz" is copied unchanged.
        if (c == '%' && i + 2 < text.size()) {
            int hi = platform::ascii_hex_digit_value(text[i + 1]), lo = platform::ascii_hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Any byte value can result, so "%2F" yields a real '/' in the decoded path.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

}  // namespace halvex::loopback_http
