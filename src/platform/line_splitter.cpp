/*
 * split_lines answers views into the caller's text, which must outlive them. LineSplitter gathers
 * a line's parts in pending_ across feed calls; when pending plus the next part would pass
 * max_line_, it frees the buffer and sets dropping_ until the next newline, so that line is
 * skipped.
 */
#include "platform/line_splitter.hpp"

namespace halvex::platform {
namespace {

std::string_view without_carriage_return(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text, CarriageReturn carriage_return) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // With no newline, substr takes the rest of the text as the last line.
        const std::string_view line = text.substr(0, newline);
        lines.push_back(carriage_return == CarriageReturn::dropped ? without_carriage_return(line) : line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
                        const std::function<void()>& on_overlong) {
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const std::string_view part = bytes.substr(0, newline);
        if (!dropping_) {
            // A "\r" counts towards the limit, since it is dropped only when the line is handed
            // out; with max 10, 6 pending plus 5 more gives 11 and drops the line, while exactly
            // 10 passes.
            if (pending_.size() + part.size() > max_line_) {
                reset();
                dropping_ = true;
                if (on_overlong) on_overlong();
            } else {
                pending_.append(part);
            }
        }
        if (newline == std::string_view::npos) return;
        bytes.remove_prefix(newline + 1);
        // on_line gets a view into pending_, valid only during the call, since pending_ is cleared
        // right after.
        if (!dropping_) on_line(without_carriage_return(pending_));
        pending_.clear();
        dropping_ = false;
    }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
    if (!dropping_ && !pending_.empty()) on_line(without_carriage_return(pending_));
    reset();
}

void LineSplitter::reset() {
    pending_.clear();
    // shrink_to_fit gives back memory that a long line grew.
    pending_.shrink_to_fit();
    dropping_ = false;
}

}  // namespace halvex::platform
