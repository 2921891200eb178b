/*
 * Reads processor facts from text: the logical processor numbers found as cpuN folders, the values
 * of cpuinfo lines by key, and a base clock in MHz tried from four sources in turn.
 * processor_base_clock_mhz chains the kHz reader of cpufreq files, brand_rated_clock_mhz and
 * cpuinfo_values, stopping at the first that yields a positive number.
 */
#include "platform/cpu_sysfs.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/decimal_number.hpp"
#include "platform/line_splitter.hpp"
#include "platform/text_file.hpp"

namespace halvex::platform {

std::optional<std::vector<unsigned>> list_logical_cpus(const std::string& cpu_sysfs) {
    DIR* dir = ::opendir(cpu_sysfs.c_str());
    if (!dir) return std::nullopt;
    std::vector<unsigned> cpus;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        // Names such as cpufreq or cpuidle pass this test but fail the number parse below; cpu12
        // gives 12.
        if (name.size() < 4 || name.substr(0, 3) != "cpu") continue;
        if (auto n = parse_decimal<unsigned>(name.substr(3))) cpus.push_back(*n);
    }
    ::closedir(dir);
    // readdir gives no order, hence the sort.
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

std::vector<std::string> cpuinfo_values(std::string_view cpuinfo, std::string_view key) {
    std::vector<std::string> values;
    for (std::string_view line : split_lines(cpuinfo, CarriageReturn::kept)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view k = line.substr(0, colon);
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
        if (k != key) continue;
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
        values.emplace_back(v);
    }
    return values;
}

}  // namespace halvex::platform

namespace halvex::platform {
namespace {

std::optional<double> sysfs_khz_as_mhz(const std::string& path) {
    auto text = read_text_file(path, MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse);
    if (!text) return std::nullopt;
    std::uint64_t khz = 0;
    // Parsing stops at the first non-digit, so the file's trailing newline is accepted:
    // "3600000\n" gives 3600.0 MHz.
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), khz);
    if (ec != std::errc() || p == text->data() || khz == 0) return std::nullopt;
    return static_cast<double>(khz) / 1000.0;
}

}  // namespace

std::optional<double> brand_rated_clock_mhz(std::string_view brand) {
    // The last '@' counts: in "Some CPU @ 3.60GHz", rest becomes "3.60GHz", and 3.6 times 1000
    // gives 3600.
    auto at = brand.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = brand.substr(at + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    double ghz = 0.0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ghz);
    if (ec != std::errc() || p == rest.data() || !(ghz > 0.0)) return std::nullopt;
    std::string_view unit(p, static_cast<std::size_t>(rest.data() + rest.size() - p));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    // Only the GHz unit in these two spellings is taken; anything after the unit is ignored.
    if (unit.size() < 3 || (unit.substr(0, 3) != "GHz" && unit.substr(0, 3) != "ghz")) return std::nullopt;
    return ghz * 1000.0;
}

std::optional<double> processor_base_clock_mhz(const CpuInfoRoots& roots, std::string_view brand) {
    const std::string cpufreq = roots.cpu_sysfs + "/cpu0/cpufreq/";
    if (auto mhz = sysfs_khz_as_mhz(cpufreq + "base_frequency")) return mhz;
    if (auto mhz = brand_rated_clock_mhz(brand)) return mhz;
    if (auto mhz = sysfs_khz_as_mhz(cpufreq + "cpuinfo_max_freq")) return mhz;
    if (auto text = read_text_file(roots.proc_cpuinfo, MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse)) {
        for (const auto& v : cpuinfo_values(*text, "cpu MHz")) {
            double mhz = 0.0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), mhz);
            if (ec == std::errc() && p != v.data() && mhz > 0.0) return mhz;
        }
    }
    return std::nullopt;
}

}  // namespace halvex::platform
