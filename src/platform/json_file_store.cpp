/*
 * Reads and replaces the program's whole JSON files behind one mutex shared by every store. read()
 * stats the path, opens it non-blocking, and refuses in turn what is not a regular file, is larger
 * than max_bytes, is not valid UTF-8, nests too deep, holds a NUL byte, does not parse, or, with
 * object_only, is not an object. write() checks that the caller holds that mutex, reads the
 * existing file once more and renames it aside if read() refuses it, then writes the new text
 * atomically.
 */
#include "platform/json_file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <variant>

#include "platform/atomic_file.hpp"
#include "platform/file_set_aside.hpp"
#include "platform/log_line.hpp"
#include "platform/pipe_write.hpp"
#include "platform/text_file.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace fs = std::filesystem;

namespace {

// A function-local static, made on first use and shared by every JsonFileStore, so all their files
// share one lock.
std::mutex& json_files_mutex() {
    static std::mutex JSON_FILES_LOCK;
    return JSON_FILES_LOCK;
}

// Strict UTF-8: lead bytes 0x80 to 0xC1 and above 0xF4 are refused outright, overlong forms,
// surrogates and code points above U+10FFFF by value; "\xE0\x80\x80" decodes to 0, below 0x800,
// and is refused.
bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        // The lead byte needs n continuation bytes after it; a lone 0xC3 at the end leaves end - p
        // = 1 = n and is refused.
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Two-byte forms need no overlong check here because leads 0xC0 and 0xC1 were already
        // refused.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The reader's message without its internal "[json.exception.…] " tag.
std::string parse_error_text(const std::exception& e) {
    // Strips a leading "[...] " tag so the message reads as plain text.
    std::string s = e.what();
    if (!s.empty() && s.front() == '[') {
        auto close = s.find("] ");
        if (close != std::string::npos) s.erase(0, close + 2);
    }
    return s;
}

JsonFileRead unreadable(std::string error) {
    return {JsonFileRead::State::unreadable, nullptr, std::move(error)};
}

JsonFileRead refused(std::string error) { return {JsonFileRead::State::refused, nullptr, std::move(error)}; }

}  // namespace

std::unique_lock<std::mutex> JsonFileStore::lock() { return std::unique_lock<std::mutex>(json_files_mutex()); }

JsonFileRead JsonFileStore::read() const {
    struct stat st {};
    // Any stat failure, not only a missing file, gives the default result: missing, with an empty
    // object.
    if (::stat(file_.c_str(), &st) != 0) return {};
    // Non-blocking open: a FIFO in the file's place must not hold the caller.
    UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return unreadable(error_text(errno));
    // Checks the descriptor actually opened, not what the path named at the earlier stat.
    if (::fstat(fd.get(), &st) != 0) return unreadable(error_text(errno));
    if (S_ISDIR(st.st_mode)) return unreadable(error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return unreadable(rules_.kind + " is not a regular file");
    // Refuses an oversized file from its size alone, before reading any of it.
    if (static_cast<std::uint64_t>(st.st_size) > rules_.max_bytes) {
        return refused(rules_.kind + " is too large (" + std::to_string(st.st_size) + " bytes; at most " +
                       std::to_string(rules_.max_bytes) + " are read)");
    }
    BoundedText read = read_bounded(fd.get(), rules_.max_bytes);
    if (read.error != 0) return unreadable(error_text(read.error));
    // The file may grow while we read it.
    if (read.longer) return refused(rules_.kind + " is too large (more than " + std::to_string(rules_.max_bytes) + " bytes)");
    const std::string& text = read.text;
    // Cheap checks come before the parse, so the parser only sees text that is bounded in size and
    // nesting.
    if (!valid_utf8(text)) return refused("stream did not contain valid UTF-8");
    if (json_nesting_exceeds(text, rules_.max_nesting)) {
        return refused(rules_.kind + " nests deeper than " + std::to_string(rules_.max_nesting) + " levels");
    }
    if (json_text_holds_nul(text)) return refused(rules_.kind + " holds a NUL byte");
    JsonFileRead result{JsonFileRead::State::read, nullptr, {}};
    try {
        result.value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // A parse error becomes refused, with the reader's tag stripped.
        return refused(parse_error_text(e));
    }
    if (rules_.object_only && !result.value.is_object()) return refused(rules_.kind + " does not hold a JSON object");
    return result;
}

// Under the lock, before the file is replaced: a file whose content the reader refuses is
// kept aside instead of being overwritten.
void JsonFileStore::keep_refused_file_aside() const {
    // Runs under the writer's lock, so the file cannot be replaced between this read and the
    // write; a missing or unreadable file is not set aside and is written over directly.
    const JsonFileRead existing = read();
    if (existing.state != JsonFileRead::State::refused) return;
    const std::string told = "[Halvex] The " + rules_.kind + " " + file_.string() + " cannot be read (" + existing.error + ")";
    auto aside = set_file_aside(file_);
    if (auto* kept = std::get_if<fs::path>(&aside)) {
        write_stderr_line(told + "; it is kept as " + kept->string() + " and a new one is written");
    } else {
        write_stderr_line(told + " and could not be kept aside (" + std::get<std::string>(aside) +
                          "); a new one is written over it");
    }
}

std::optional<std::string> JsonFileStore::write(const std::unique_lock<std::mutex>& held, std::string_view text) const {
    // Answers error text instead of writing when the lock is not held or belongs to another mutex.
    if (!held.owns_lock() || held.mutex() != &json_files_mutex()) return rules_.kind + " written without its lock";
    if (file_.empty()) return "no file is named for the " + rules_.kind;
    // Must come before the atomic write, which would otherwise replace the refused content.
    keep_refused_file_aside();
    return write_file_atomically(file_, text);
}

}  // namespace halvex::platform
