#pragma once
// One answer of the loopback HTTP server: status, content type, body and extra fields, and
// the head that goes on the wire before its body.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvex::loopback_http {

struct Answer {
    int status = 200;
    std::string content_type;
    std::shared_ptr<const std::string> body;  // null: no body
    std::vector<std::pair<std::string, std::string>> fields;
    bool close = false;  // end the connection once sent

    static Answer text(int status, std::string content_type, std::string body);
};

// Status line (with the standard reason phrase), Content-Type, Content-Length, the extra
// fields and, when closing, "Connection: close" (an HTTP/1.0 client that keeps the connection
// is told so).
std::string answer_head(const Answer& answer, bool keep_alive, int minor_version);

}  // namespace halvex::loopback_http
