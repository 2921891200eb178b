/*
 * Builds one answer of the browser host's HTTP server and the head sent before its body: the
 * status line with its reason phrase, then the fields, then an empty line.
 */
#include "shell/http_answer.hpp"

namespace halvex::shell::http {

Answer Answer::text(int status, std::string content_type, std::string body) {
    Answer a;
    a.status = status;
    a.content_type = std::move(content_type);
    // The body is held as a shared constant string, so copies of the answer share it.
    a.body = std::make_shared<const std::string>(std::move(body));
    return a;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

std::string answer_head(const Answer& answer, bool keep_alive, int minor_version) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " ";
    head += reason_phrase(answer.status);
    head += "\r\n";
    if (!answer.content_type.empty()) head += "Content-Type: " + answer.content_type + "\r\n";
    // A null body is announced as length 0.
    head += "Content-Length: " + std::to_string(answer.body ? answer.body->size() : 0) + "\r\n";
    for (const auto& [name, value] : answer.fields) head += name + ": " + value + "\r\n";
    // HTTP/1.1 keeps connections by default, so only closing is said, except to an HTTP/1.0 client
    // (minor version 0) that is being kept.
    if (!keep_alive) head += "Connection: close\r\n";
    else if (minor_version == 0) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

}  // namespace halvex::shell::http
