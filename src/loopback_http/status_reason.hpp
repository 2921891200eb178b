#pragma once
// The standard reason phrase of an HTTP status (RFC 9110's wording): the one table that both
// the loopback server's status lines and the client's error texts read.
#include <string_view>

namespace halvex::loopback_http {

// "Content Too Large" for 413; empty for a status without a registered phrase.
std::string_view reason_phrase(int status);

}  // namespace halvex::loopback_http
