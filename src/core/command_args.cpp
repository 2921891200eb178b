/*
 * Reads typed arguments out of one command's JSON payload and turns each refusal into a single
 * CommandArgError. Every accessor starts at find, which yields nullptr for an absent key or a
 * non-object payload. Required accessors then stop through fail, which never returns, while
 * optional ones treat absence and null alike as no value. The helpers in the unnamed namespace
 * build the detail text, and describe_unexpected renders the offending value inside it.
 * CommandArgs keeps only a reference to the payload, so the JSON must outlive the object.
 */
#include "core/command_args.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace halvex::core {
namespace {

std::string shortest_double(double v) {
    // NaN is the only value unequal to itself, so v != v picks it out before the sign test chooses
    // between the two infinities.
    if (!std::isfinite(v)) return v != v ? "NaN" : (v > 0 ? "inf" : "-inf");
    char buf[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double, and 64 bytes holds any such text.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // A whole value such as 5.0 prints as "5", so ".0" is appended to give "5.0". A value like
    // 1e+20 already carries an exponent and is left as it is.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// Both helpers build the same sentence. The type form is for a value of the wrong kind, and the
// value form is for the right kind out of range.
std::string invalid_type(const nlohmann::json& v, const char* expected) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + expected;
}

std::string invalid_value(const nlohmann::json& v, const char* expected) {
    return "invalid value: " + describe_unexpected(v) + ", expected " + expected;
}

// Unsigned integer of at most max; the description names the kind ("u32", "u64").
std::optional<std::string> unsigned_error(const nlohmann::json& v, std::uint64_t max, const char* kind) {
    // Non-negative JSON integers are held as number_unsigned and negative ones as number_integer,
    // so both branches are needed. A float such as 5.0 is neither, so it gets an invalid type
    // detail. For u32, 4294967296 fails the max test and -1 fails the sign test, and both are
    // reported as an invalid value.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > max) return invalid_value(v, kind);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return invalid_value(v, kind);
        // The cast is exact here because the line above has shown the value is not negative.
        if (static_cast<std::uint64_t>(v.get<std::int64_t>()) > max) return invalid_value(v, kind);
        return std::nullopt;
    }
    return invalid_type(v, kind);
}

std::string text_error(const nlohmann::json& v) { return invalid_type(v, "a string"); }

std::string length_error(std::size_t bytes, std::size_t max_bytes) {
    return "invalid length: a text of " + std::to_string(bytes) + " bytes, expected at most " +
           std::to_string(max_bytes) + " bytes";
}

// How much of a string a description shows.
constexpr std::size_t kDescribedTextBytes = 64;

// The nearest 32-bit float; beyond its range the infinity of that sign (a plain conversion
// of such a double would be undefined).
float to_f32(const nlohmann::json& v) {
    const double d = v.get<double>();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    // Within range this rounds to the nearest float. NaN passes through, because both comparisons
    // above are false for it.
    return static_cast<float>(d);
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + shortest_double(v.get<double>()) + "`";
        case nlohmann::json::value_t::string: {
            const auto& text = v.get_ref<const std::string&>();
            // A string of up to 64 bytes is shown whole, JSON-quoted and escaped. The replace
            // handler substitutes invalid UTF-8 instead of throwing while an error text is being
            // built.
            if (text.size() <= kDescribedTextBytes)
                return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            // A cut at byte 64 can split a multibyte character, and the replace handler then
            // substitutes the broken tail.
            const nlohmann::json start = text.substr(0, kDescribedTextBytes);
            std::string shown = start.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            // Inserting before the last character puts the dots inside the closing quote. A
            // 100-byte string therefore shows as its first 64 bytes followed by ...", then (100
            // bytes).
            shown.insert(shown.size() - 1, "...");
            return "string " + shown + " (" + std::to_string(text.size()) + " bytes)";
        }
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        // A discarded value falls out of the switch to the generic text.
        case nlohmann::json::value_t::discarded: break;
    }
    return "unknown value";
}

CommandArgs::CommandArgs(std::string command, const nlohmann::json& payload)
    : command_(std::move(command)), payload_(payload) {}

const nlohmann::json* CommandArgs::find(const std::string& key) const {
    // Any non-object payload, null or an array included, answers every key as absent.
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
}

void CommandArgs::fail(const std::string& key, const std::string& detail) const {
    throw CommandArgError("invalid args `" + key + "` for command `" + command_ + "`: " + detail);
}

const nlohmann::json& CommandArgs::required(const std::string& key) const {
    const nlohmann::json* v = find(key);
    // fail is [[noreturn]], so the dereference below is reached only when a value was found.
    if (!v) fail(key, "command " + command_ + " missing required key " + key);
    return *v;
}

std::string CommandArgs::text(const std::string& key, std::size_t max_bytes) const {
    const auto& v = required(key);
    if (!v.is_string()) fail(key, text_error(v));
    const auto& text = v.get_ref<const std::string&>();
    // size() counts bytes, not characters, which matches the unit of max_bytes.
    if (text.size() > max_bytes) fail(key, length_error(text.size(), max_bytes));
    return text;
}

std::optional<std::string> CommandArgs::optional_text(const std::string& key, std::size_t max_bytes) const {
    const auto* v = find(key);
    // In every optional accessor, an explicit null reads the same as a missing key.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) fail(key, text_error(*v));
    const auto& text = v->get_ref<const std::string&>();
    if (text.size() > max_bytes) fail(key, length_error(text.size(), max_bytes));
    return text;
}

bool CommandArgs::boolean(const std::string& key) const {
    const auto& v = required(key);
    if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
    return v.get<bool>();
}

std::optional<bool> CommandArgs::optional_bool(const std::string& key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

float CommandArgs::f32(const std::string& key) const {
    const auto& v = required(key);
    // is_number accepts integers as well as floats, so 3 reads as 3.0f.
    if (!v.is_number()) fail(key, invalid_type(v, "f32"));
    return to_f32(v);
}

std::optional<float> CommandArgs::optional_f32(const std::string& key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number()) fail(key, invalid_type(*v, "f32"));
    return to_f32(*v);
}

std::uint32_t CommandArgs::u32(const std::string& key) const {
    const auto& v = required(key);
    if (auto e = unsigned_error(v, std::numeric_limits<std::uint32_t>::max(), "u32")) fail(key, *e);
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::optional<std::uint32_t> CommandArgs::optional_u32(const std::string& key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (auto e = unsigned_error(*v, std::numeric_limits<std::uint32_t>::max(), "u32")) fail(key, *e);
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::optional<std::uint64_t> CommandArgs::optional_u64(const std::string& key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    // With the u64 maximum as the bound, the max tests never fire, so only negative or non-integer
    // values are refused.
    if (auto e = unsigned_error(*v, std::numeric_limits<std::uint64_t>::max(), "u64")) fail(key, *e);
    return v->get<std::uint64_t>();
}

std::vector<std::string> CommandArgs::text_list(const std::string& key, std::size_t max_items,
                                                std::size_t max_bytes) const {
    const auto& v = required(key);
    if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
    // The count is checked before any element is read, so an oversize list is refused without
    // copying. After that, the first bad element refuses the whole list and nothing partial is
    // returned.
    if (v.size() > max_items)
        fail(key, "invalid length: a sequence of " + std::to_string(v.size()) + " texts, expected at most " +
                      std::to_string(max_items));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) fail(key, text_error(e));
        const auto& text = e.get_ref<const std::string&>();
        if (text.size() > max_bytes) fail(key, length_error(text.size(), max_bytes));
        out.push_back(text);
    }
    return out;
}

// Only presence is checked, so null or a value of any other kind comes back as a copy.
nlohmann::json CommandArgs::value(const std::string& key) const { return required(key); }

}  // namespace halvex::core
