/*
 * Measures the nesting of built JSON values with an explicit stack, and writes values through
 * nlohmann's internal serializer into a size-limited string. Once a write would pass the limit,
 * the bounded output throws a private exception type. That exception unwinds the serializer and
 * becomes an empty result, so the caller gets either the whole text or nothing.
 */
#include "compact_json/json_depth.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace halvex::compact_json {
namespace {

struct TooLong {};

// Appends to a string and gives up (by throwing, which ends the writer) past the limit.
class BoundedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    BoundedOutput(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}
    void write_character(char c) override {
        if (out_.size() + 1 > limit_) throw TooLong{};
        out_.push_back(c);
    }
    void write_characters(const char* s, std::size_t length) override {
        // The test is written as length > limit - size so the sum cannot overflow. The subtraction
        // does not wrap because out_ starts empty and never grows past limit_.
        if (length > limit_ - out_.size()) throw TooLong{};
        out_.append(s, length);
    }

private:
    std::string& out_;
    std::size_t limit_;
};

}  // namespace

std::string json_nesting_error(std::size_t max_depth) {
    return "JSON nests deeper than " + std::to_string(max_depth) + " levels";
}

std::size_t json_value_depth(const nlohmann::json& value, std::size_t max_depth) {
    // Each entry: a container and how deep it sits.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        // Scalars add no depth, so only containers are ever pushed besides the root.
        if (!node->is_structured()) continue;
        const std::size_t here = depth + 1;
        if (here > deepest) deepest = here;
        // Counting stops once the limit is passed, so a deeper value returns max_depth + 1. For
        // example, [[1]] gives 2.
        if (deepest > max_depth) return deepest;
        for (const auto& child : *node) {
            if (child.is_structured()) pending.emplace_back(&child, here);
        }
    }
    return deepest;
}

std::optional<std::string> dump_json_bounded(const nlohmann::json& value, int indent, std::size_t max_bytes) {
    std::string out;
    try {
        nlohmann::detail::serializer<nlohmann::json> writer(std::make_shared<BoundedOutput>(out, max_bytes), ' ',
                                                           nlohmann::json::error_handler_t::replace);
        if (indent >= 0) writer.dump(value, true, false, static_cast<unsigned int>(indent));
        else writer.dump(value, false, false, 0);
    } catch (const TooLong&) {
        // The partly written text is discarded along with out.
        return std::nullopt;
    }
    return out;
}

}  // namespace halvex::compact_json
