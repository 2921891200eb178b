#pragma once
// The program's JSON files that it reads whole and replaces whole (settings.json, the registry
// hives): one lock that every read-modify-write of them holds, one bounded reader that makes
// the checks every reader of outside JSON makes, and one atomic writer that first keeps aside
// a file whose content the reader refuses ("<name>.rejected-<UTC time>", named in the log),
// so that nothing it held is lost and the write goes through.
//
//     auto held = JsonFileStore::lock();
//     JsonFileRead now = store.read();
//     ... change now.value ...
//     store.write(held, text);
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json_nesting.hpp"

namespace halvex::platform {

struct JsonFileRules {
    std::string kind;  // how errors and the log name the file: "settings file", "registry file"
    std::size_t max_bytes = 1024 * 1024;
    std::size_t max_nesting = MAX_JSON_NESTING;
    bool object_only = false;  // a document that is not a JSON object is refused too
};

struct JsonFileRead {
    enum class State {
        missing,     // no file: value is an empty object
        read,        // value holds the document
        unreadable,  // it could not be read (no rights, not a regular file): error says why
        refused,     // it was read but what it holds cannot be used: error says why
    };
    State state = State::missing;
    nlohmann::json value = nlohmann::json::object();
    std::string error;
};

class JsonFileStore {
public:
    JsonFileStore(std::filesystem::path file, JsonFileRules rules) : file_(std::move(file)), rules_(std::move(rules)) {}

    // The one lock of all the stores' files: a writer holds it across its read-modify-write,
    // so that two writers never interleave.
    static std::unique_lock<std::mutex> lock();

    const std::filesystem::path& file() const { return file_; }

    // Never writes, never blocks on a FIFO in the file's place. Refused: larger than
    // max_bytes, not UTF-8, nesting deeper than max_nesting, holding a NUL byte, not JSON (or
    // not an object, with object_only).
    JsonFileRead read() const;

    // Replaces the whole file with text, atomically (platform/atomic_file.hpp), for a writer
    // that holds the lock; a file there whose content read() refuses is first renamed aside.
    // Answers nothing, or the error text of the failed write.
    std::optional<std::string> write(const std::unique_lock<std::mutex>& held, std::string_view text) const;

private:
    void keep_refused_file_aside() const;

    std::filesystem::path file_;
    JsonFileRules rules_;
};

}  // namespace halvex::platform
