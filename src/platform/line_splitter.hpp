#pragma once
// Splitting text into lines at "\n". A whole text in memory is split by split_lines; a byte
// stream that comes in parts by LineSplitter, which drops a line longer than its limit whole
// (up to its end) and reports it once, so that a peer that never ends its line cannot grow
// our memory. The sensor sidecar reads its commands through it and the program reads the
// sidecar's output lines through it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::platform {

// What becomes of a "\r" just before a line's "\n" (or at the end of a last line without one).
enum class CarriageReturn {
    kept,     // part of the line: the system's own files, whose lines end in "\n" alone
    dropped,  // part of the line end: texts that may have been written with "\r\n" endings
};

// The lines of a whole text, without their ends, as views into it. A last line without a "\n"
// counts; nothing follows the last "\n" (an empty text has no line).
std::vector<std::string_view> split_lines(std::string_view text, CarriageReturn carriage_return);

// Lines end in "\n" with an optional "\r" before it (CarriageReturn::dropped).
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
