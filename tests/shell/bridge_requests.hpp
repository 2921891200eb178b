#pragma once
// The browser host's two requests as a page sends them (a bridge call and the event stream),
// and the opening of a call that a slow peer never finishes.
#include <string>

namespace halvex::shell::testing {

inline std::string post_text(int port, const std::string& token, const std::string& body) {
    return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Halvex-Token: " +
           token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline std::string events_text(int port, const std::string& token) {
    return "GET /__shell/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: text/event-stream\r\n\r\n";
}

inline std::string call_opening(int port) {
    return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

}  // namespace halvex::shell::testing
