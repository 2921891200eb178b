#pragma once
// Reading a file's text up to a bound: the one reader of the files the program and the sensor
// sidecar read whole (the text files of /proc and /sys, the settings file, the registry
// store). What a file longer than the bound gives is the caller's choice, said at each call.
#include <cstddef>
#include <optional>
#include <string>

namespace halvex::platform {

// The bound of the system's small files that are read whole (sysfs values, /proc/cpuinfo).
inline constexpr std::size_t MAX_SYSTEM_FILE_BYTES = 4u << 20;

// What reading an open file answered.
struct BoundedText {
    std::string text;     // at most max_bytes from the file's start
    int error = 0;        // the errno of a read that failed (text then holds what came before); 0 when none
    bool longer = false;  // the file holds more than max_bytes
};

// Reads an open file from its start, by offset (pread): the descriptor's own position is neither
// used nor moved, so a kept descriptor of a /proc or /sys file reads its text afresh. Reads
// one byte past max_bytes at most, to tell a longer file.
BoundedText read_bounded(int fd, std::size_t max_bytes);

enum class WhenLonger {
    keep_start,  // the first max_bytes count as the text
    refuse,      // nothing: a cut text would be read as a whole one
};

// The whole file by its path, or nothing when it cannot be opened or read, or (refuse) when it
// is longer than max_bytes.
std::optional<std::string> read_text_file(const std::string& path, std::size_t max_bytes = 1u << 20,
                                          WhenLonger when_longer = WhenLonger::keep_start);

}  // namespace halvex::platform
