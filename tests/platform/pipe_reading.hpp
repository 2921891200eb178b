#pragma once
// Reading what another process writes to a pipe shared with it: its first line (an address, a
// number, a word of readiness), then nothing more until it closes its end.
#include <unistd.h>

#include <cerrno>
#include <string>

namespace halvex::test {

// The next line, without its line end; up to the descriptor's end (or an error) when no line end
// comes. Read a byte at a time, so that nothing after the line is taken from the pipe.
inline std::string read_line(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || c == '\n') return line;
        line.push_back(c);
    }
}

// Reads until the descriptor's end (EOF or an error); what was read is dropped.
inline void read_to_end(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

}  // namespace halvex::test
