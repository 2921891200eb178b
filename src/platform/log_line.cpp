/*
 * Writes each log line with one fwrite under one mutex shared by both streams, then flushes, so a
 * line is never held in the stream's buffer.
 */
#include "platform/log_line.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace halvex::platform {
namespace {

std::mutex& output_mutex() {
    static std::mutex m;
    return m;
}

void write_line(std::FILE* stream, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::lock_guard lock(output_mutex());
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void write_stdout_line(std::string_view text) { write_line(stdout, text); }
void write_stderr_line(std::string_view text) {
    // Standard output is flushed first, so its earlier lines come before this error line when both
    // go to one place.
    std::fflush(stdout);
    write_line(stderr, text);
}

}  // namespace halvex::platform
