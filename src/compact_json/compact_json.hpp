#pragma once
// A small appender for JSON text, compact or pretty: the records that are written with a
// fixed member order (telemetry snapshot, lighting state, the lighting configuration file,
// the module's status and download progress) use it; documents of no fixed shape (settings,
// registry store, page messages) are nlohmann's. Floats are written in the shortest form
// that reads back to the same value at their own width, always with a fraction part ("1.0");
// non-finite floats are written as null. Texts are escaped; invalid UTF-8 is replaced by
// U+FFFD so the output is always valid JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::compact_json {

void append_json_string(std::string& out, std::string_view text);

// True when the whole text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);
void append_json_f32(std::string& out, float value);
void append_json_f64(std::string& out, double value);
void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);

// Where a value written in the pretty form stands: its nesting level (0 for the outermost
// value). In the pretty form each member (or item) goes on a line of its own, indented two
// spaces per level, with ": " after its key; an empty object or array stays "{}" or "[]".
// The compact form has no white space at all.
struct Pretty {
    int level = 0;
};

// The member and item separators of both forms, for the two writers below.
class JsonMembers {
public:
    JsonMembers(std::string& out, char open) : out_(out) { out_ += open; }
    JsonMembers(std::string& out, char open, Pretty pretty) : out_(out), pretty_(true), level_(pretty.level) {
        out_ += open;
    }
    JsonMembers(const JsonMembers&) = delete;
    JsonMembers& operator=(const JsonMembers&) = delete;

    // For a value nested in this one (pretty form).
    Pretty nested() const { return Pretty{level_ + 1}; }

protected:
    // Starts the next member or item.
    std::string& next() {
        if (!first_) out_ += ',';
        first_ = false;
        if (pretty_) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(level_ + 1) * 2, ' ');
        }
        return out_;
    }
    void close(char end) {
        if (pretty_ && !first_) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(level_) * 2, ' ');
        }
        out_ += end;
    }
    const char* key_end() const { return pretty_ ? "\": " : "\":"; }

    std::string& out_;

private:
    bool pretty_ = false;
    int level_ = 0;
    bool first_ = true;
};

// Writes one object member by member: "{", then "key":value pairs separated by ",", then "}".
class JsonObjectWriter : public JsonMembers {
public:
    explicit JsonObjectWriter(std::string& out) : JsonMembers(out, '{') {}
    JsonObjectWriter(std::string& out, Pretty pretty) : JsonMembers(out, '{', pretty) {}
    ~JsonObjectWriter() { close('}'); }

    // Writes the key and its colon; the caller appends the value. Keys are plain names.
    std::string& key(std::string_view name) {
        std::string& out = next();
        out += '"';
        out += name;
        out += key_end();
        return out;
    }
    // As key, for a key that comes from outside (a map's key): written as an escaped text.
    std::string& text_key(std::string_view text) {
        std::string& out = next();
        append_json_string(out, text);
        out += key_end() + 1;
        return out;
    }

    void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
    void f32(std::string_view name, float value) { append_json_f32(key(name), value); }
    void f64(std::string_view name, double value) { append_json_f64(key(name), value); }
    void u64(std::string_view name, std::uint64_t value) { append_json_u64(key(name), value); }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void f32(std::string_view name, const std::optional<float>& value) {
        if (value) f32(name, *value);
        else key(name) += "null";
    }
    void u64(std::string_view name, const std::optional<std::uint64_t>& value) {
        if (value) u64(name, *value);
        else key(name) += "null";
    }
};

// Writes one array item by item: "[", the items separated by ",", then "]".
class JsonArrayWriter : public JsonMembers {
public:
    explicit JsonArrayWriter(std::string& out) : JsonMembers(out, '[') {}
    JsonArrayWriter(std::string& out, Pretty pretty) : JsonMembers(out, '[', pretty) {}
    ~JsonArrayWriter() { close(']'); }

    // Starts the next item; the caller appends its value.
    std::string& item() { return next(); }
};

}  // namespace halvex::compact_json
