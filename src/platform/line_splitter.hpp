#pragma once
// Splits a byte stream into lines ("\n", with an optional "\r" before it). A line longer than
// the limit is dropped whole (up to its end) and reported once, so that a peer that never
// ends its line cannot grow our memory. The sensor sidecar reads its commands through it and
// the program reads the sidecar's output lines through it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace halvex::platform {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = 64 * 1024) : max_line_(max_line) {}

    // Calls on_line for each complete line (without its line end), on_overlong (when given)
    // once per dropped line.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
              const std::function<void()>& on_overlong = {});

    // At the end of the input: the unfinished last line, if any, counts as a line.
    void finish(const std::function<void(std::string_view)>& on_line);

    // Forgets the unfinished line (a new stream begins).
    void reset();

private:
    std::size_t max_line_;
    std::string pending_;
    bool dropping_ = false;  // inside a line that grew too long, up to its end
};

}  // namespace halvex::platform
