/*
 * Builds the loopback server's answers and the block of header lines that goes on the wire before
 * each body.
 */
#include "loopback_http/http_answer.hpp"

#include "loopback_http/status_reason.hpp"

namespace halvex::loopback_http {

Answer Answer::text(int status, std::string content_type, std::string body) {
    Answer a;
    a.status = status;
    a.content_type = std::move(content_type);
    a.body = std::make_shared<const std::string>(std::move(body));
    return a;
}

std::string answer_head(const Answer& answer, bool keep_alive, int minor_version) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " ";
    head += reason_phrase(answer.status);
    head += "\r\n";
    if (!answer.content_type.empty()) head += "Content-Type: " + answer.content_type + "\r\n";
    // Content-Length is always sent, and is 0 for a null body, so a client on a kept connection
    // knows where the answer ends.
    head += "Content-Length: " + std::to_string(answer.body ? answer.body->size() : 0) + "\r\n";
    for (const auto& [name, value] : answer.fields) head += name + ": " + value + "\r\n";
    // HTTP/1.1 keeps connections by default, so only a 1.0 client that stays open needs an
    // explicit keep-alive field.
    if (!keep_alive) head += "Connection: close\r\n";
    else if (minor_version == 0) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

}  // namespace halvex::loopback_http
