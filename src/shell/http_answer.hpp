#pragma once
// One answer of the browser host's HTTP server: status, content type, body and extra
// fields, and the head that goes on the wire before its body.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex::shell::http {

struct Answer {
    int status = 200;
    std::string content_type;
    std::shared_ptr<const std::string> body;  // null: no body
    std::vector<std::pair<std::string, std::string>> fields;
    bool close = false;  // end the connection once sent

    static Answer text(int status, std::string content_type, std::string body);
};

std::string_view reason_phrase(int status);

// Status line, Content-Type, Content-Length, the extra fields and, when closing,
// "Connection: close" (an HTTP/1.0 client that keeps the connection is told so).
std::string answer_head(const Answer& answer, bool keep_alive, int minor_version);

}  // namespace halvex::shell::http
