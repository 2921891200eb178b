/*
 * Gathers bytes across feed calls in pending_ until a newline, switches to dropping_ once a line
 * outgrows max_line_, and lets finish flush whatever remains.
 */
#include "line_splitter.hpp"

namespace tarnvel {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
                        const std::function<void()>& on_overlong) {
    while (!bytes.empty()) {
        auto newline = bytes.find('\n');
        std::string_view part = bytes.substr(0, newline);
        if (!dropping_) {
            // The limit counts bytes before any trailing \r is removed; a line of exactly
            // max_line_ bytes is kept.
            if (pending_.size() + part.size() > max_line_) {
                dropping_ = true;
                pending_.clear();
                on_overlong();
            } else {
                pending_.append(part);
            }
        }
        if (newline == std::string_view::npos) return;
        bytes.remove_prefix(newline + 1);
        if (!dropping_) {
            std::string_view line(pending_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            on_line(line);
        }
        // The newline ends a dropped line too, so the next line starts fresh.
        pending_.clear();
        dropping_ = false;
    }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
    if (!dropping_ && !pending_.empty()) {
        std::string_view line(pending_);
        if (line.back() == '\r') line.remove_suffix(1);
        on_line(line);
    }
    pending_.clear();
    dropping_ = false;
}

}  // namespace tarnvel
