#pragma once
// A small appender for compact JSON text: the records that are written with a fixed member
// order (telemetry snapshot, lighting state) use it. Floats are written in the shortest form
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

// Writes one object member by member: "{", then "key":value pairs separated by ",", then "}".
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    JsonObjectWriter(const JsonObjectWriter&) = delete;
    JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;
    ~JsonObjectWriter() { out_ += '}'; }

    // Writes the key and its colon; the caller appends the value. Keys are plain names.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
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

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace halvex::compact_json
