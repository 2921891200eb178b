#pragma once
// The head of one HTTP/1.x request as the loopback server reads it: the request line and the
// header fields, parsed from bytes that end with the empty line. Strict enough for a server
// only this machine reaches: origin-form targets only, no folded lines, one unambiguous framing
// of the body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvex::loopback_http {

struct RequestHead {
    std::string method;
    std::string target;  // as sent
    std::string path;    // percent-decoded, without the query
    std::string query;   // as sent, without the '?'
    int minor_version = 1;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::uint64_t> content_length;
    bool chunked = false;

    // The first value of a field (name compared without case), or "" when absent.
    std::string_view field(std::string_view name) const;
    bool has_body() const { return chunked || content_length.value_or(0) > 0; }
    // Whether the client keeps the connection open after the answer.
    bool keep_alive() const;
    // The first value of a query parameter, percent- and '+'-decoded; "" when absent.
    std::string query_param(std::string_view name) const;
};

// The status that answers a head that cannot be taken: 400 (malformed), 431 (too many
// fields), 501 (a body framing other than a length or chunked), 505 (not HTTP/1.x).
struct HeadError {
    int status = 400;
};

// Where the head in buffer ends (the index just past its empty line), or npos while it is
// incomplete. Searching resumes near resume_at, the size of buffer at the previous search.
std::size_t find_head_end(std::string_view buffer, std::size_t resume_at = 0);

// Parses a complete head (up to and including its empty line).
std::variant<RequestHead, HeadError> parse_request_head(std::string_view head, std::size_t max_fields = 100);

// %XX sequences decoded (malformed ones kept as they are); '+' as a space when asked.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace halvex::loopback_http
