/*
 * Turns the DMI device's udev properties into module lines. Keys MEMORY_DEVICE_<n>_<field> are
 * grouped per n in an ordered map, so output follows numeric n. Each module with a nonzero parsed
 * size and no PRESENT of "0" becomes one locator|part|GB line.
 */
#include "argb_hardware/memory_module_query.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

namespace halvex::argb_hardware {
namespace {

struct Module {
    std::string locator;
    std::string part;
    std::optional<std::uint64_t> size;
    bool absent = false;
};

std::string one_field(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string gigabytes(std::uint64_t bytes) {
    const long double gb = static_cast<long double>(bytes) / (1024.0L * 1024.0L * 1024.0L);
    // Rounds under the current rounding mode. For example, 8589934592 bytes gives "8", and 2.5 GiB
    // gives "2" under round-half-to-even.
    return std::to_string(static_cast<std::uint64_t>(std::nearbyint(gb)));  // default rounding: halves to even
}

}  // namespace

std::string render_memory_module_lines(const platform::UdevProperties& properties) {
    static constexpr std::string_view kPrefix = "MEMORY_DEVICE_";
    std::map<std::uint32_t, Module> modules;
    for (const auto& [name, value] : properties) {
        std::string_view key(name);
        if (key.substr(0, kPrefix.size()) != kPrefix) continue;
        key.remove_prefix(kPrefix.size());
        std::size_t digits = 0;
        while (digits < key.size() && platform::is_ascii_digit(key[digits])) ++digits;
        // Requires 1 to 9 digits followed by '_'. Nine digits keep n below 10^9, so the uint32 key
        // cannot wrap. A key like MEMORY_DEVICE_COUNT has no digits and is skipped.
        if (digits == 0 || digits > 9 || digits >= key.size() || key[digits] != '_') continue;
        auto n = platform::parse_decimal<std::uint64_t>(key.substr(0, digits));
        if (!n) continue;
        const std::string_view field = key.substr(digits + 1);
        // operator[] creates the entry on the first field seen for n, so even unknown fields make
        // an entry; the size check later drops it.
        Module& m = modules[static_cast<std::uint32_t>(*n)];
        if (field == "LOCATOR") m.locator = one_field(value);
        else if (field == "PART_NUMBER") m.part = one_field(value);
        else if (field == "SIZE") m.size = platform::parse_decimal<std::uint64_t>(value);
        else if (field == "PRESENT") m.absent = value == "0";
    }
    std::string lines;
    for (const auto& [n, m] : modules) {
        // A missing, unparsable or zero SIZE drops the module; PRESENT hides it only when it is
        // exactly "0".
        if (m.absent || !m.size || *m.size == 0) continue;
        lines += m.locator;
        lines += '|';
        lines += m.part;
        lines += '|';
        lines += gigabytes(*m.size);
        lines += '\n';
    }
    return lines;
}

std::optional<std::string> query_memory_modules(const std::string& dmi_syspath) {
    auto properties = platform::udev_device_properties(dmi_syspath);
    if (!properties) return std::nullopt;
    return render_memory_module_lines(*properties);
}

}  // namespace halvex::argb_hardware
