#pragma once
// Splits a byte stream into lines ("\n", with an optional "\r" before it). A line longer than
// the limit is dropped whole and reported once.
#include <functional>
#include <string>
#include <string_view>

namespace tarnvel {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = 64 * 1024) : max_line_(max_line) {}

    // Calls on_line for each complete line, on_overlong once per dropped line.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
              const std::function<void()>& on_overlong);

    // At end of input: the unfinished last line, if any, counts as a line.
    void finish(const std::function<void(std::string_view)>& on_line);

private:
    std::size_t max_line_;
    std::string pending_;
    bool dropping_ = false;
};

}  // namespace tarnvel
