#pragma once
// Decoding of one command's arguments from the page's JSON payload, by camelCase key and
// kind. A failed argument throws CommandArgError carrying the complete rejection text:
// "invalid args `{key}` for command `{command}`: {detail}".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvex::core {

class CommandArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommandArgs {
public:
    static constexpr std::size_t UNBOUNDED = static_cast<std::size_t>(-1);

    // payload: what the page passed; anything but an object has no keys at all.
    CommandArgs(std::string command, const nlohmann::json& payload);

    const std::string& command() const { return command_; }

    // A text longer than max_bytes is refused with an "invalid length" detail.
    std::string text(const std::string& key, std::size_t max_bytes = UNBOUNDED) const;
    std::optional<std::string> optional_text(const std::string& key, std::size_t max_bytes = UNBOUNDED) const;
    bool boolean(const std::string& key) const;
    std::optional<bool> optional_bool(const std::string& key) const;
    float f32(const std::string& key) const;
    std::optional<float> optional_f32(const std::string& key) const;
    std::uint32_t u32(const std::string& key) const;
    std::optional<std::uint32_t> optional_u32(const std::string& key) const;
    std::optional<std::uint64_t> optional_u64(const std::string& key) const;
    // At most max_items texts of at most max_bytes each.
    std::vector<std::string> text_list(const std::string& key, std::size_t max_items = UNBOUNDED,
                                       std::size_t max_bytes = UNBOUNDED) const;
    // Any JSON value as it came; null is a value here.
    nlohmann::json value(const std::string& key) const;

private:
    // nullptr when the key is absent (or the payload is not an object).
    const nlohmann::json* find(const std::string& key) const;
    const nlohmann::json& required(const std::string& key) const;
    [[noreturn]] void fail(const std::string& key, const std::string& detail) const;

    std::string command_;
    const nlohmann::json& payload_;
};

// The reader's description of a JSON value that did not fit: "string \"x\"", "integer `5`",
// "floating point `5.5`", "boolean `true`", "null", "sequence", "map". A long string is shown
// by its first bytes and its length, so that an error never repeats a huge argument.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace halvex::core
