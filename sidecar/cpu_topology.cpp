/*
 * Builds the core list once at construction and reads clocks on demand. The constructor parses
 * /proc/cpuinfo for the brand and per-processor MHz. It takes physical cores from the platform
 * topology reader and keeps each core's scaling_cur_freq path where that file exists. With no
 * cores from the reader, it falls back to one core per distinct cpuinfo processor number.
 * read_core_clocks_ghz then reads the cpufreq files, or rereads cpuinfo when no core had one.
 */
#include "cpu_topology.hpp"

#include <map>
#include <set>
#include <utility>

#include "platform/cpu_topology.hpp"
#include "platform/decimal_number.hpp"
#include "platform/line_splitter.hpp"
#include "sysfs_files.hpp"

namespace tarnvel {

namespace {

struct CpuinfoEntry {
    int processor = -1;
    double mhz = 0.0;
};

// A processor line opens a new entry, and later keys fill the latest entry. Lines before the first
// processor line are ignored, so the brand is taken only after one. An unparsable number counts as
// 0. The brand is the first model name, Model or Hardware value, and only when brand is non-null.
std::vector<CpuinfoEntry> parse_cpuinfo(const std::string& text, std::string* brand) {
    std::vector<CpuinfoEntry> entries;
    for (std::string_view line : halvex::platform::split_lines(text, halvex::platform::CarriageReturn::kept)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = trim_copy(line.substr(0, colon));
        std::string value = trim_copy(line.substr(colon + 1));
        if (key == "processor") {
            entries.push_back({});
            entries.back().processor = halvex::platform::parse_decimal<int>(value).value_or(0);
        } else if (entries.empty()) {
            continue;
        } else if (key == "cpu MHz") {
            entries.back().mhz = halvex::platform::parse_decimal<double>(value).value_or(0.0);
        } else if (brand && brand->empty() && (key == "model name" || key == "Model" || key == "Hardware")) {
            *brand = value;
        }
    }
    return entries;
}

}  // namespace

CpuTopology::CpuTopology(const std::string& sysfs_root, const std::string& proc_root) : proc_root_(proc_root) {
    auto cpuinfo = read_text_file(proc_root + "/cpuinfo", 1 << 20);
    std::vector<CpuinfoEntry> info;
    if (cpuinfo) info = parse_cpuinfo(*cpuinfo, &brand_);
    brand_ = trim_copy(brand_);

    // Physical cores as the system tells them, ordered by their first logical processor;
    // where it does not say, each processor of /proc/cpuinfo counts on its own.
    const std::string cpu_dir = sysfs_root + "/devices/system/cpu";
    bool any_freq = false;
    for (const auto& core : halvex::platform::read_physical_cores({cpu_dir, proc_root + "/cpuinfo"})) {
        Core entry;
        // A core's place in the list and its cpufreq file both come from its first logical
        // processor.
        entry.first_cpu = static_cast<int>(core.threads.front());
        std::string freq = cpu_dir + "/cpu" + std::to_string(entry.first_cpu) + "/cpufreq/scaling_cur_freq";
        if (path_exists(freq)) {
            entry.freq_path = freq;
            any_freq = true;
        }
        cores_.push_back(std::move(entry));
    }
    // Processor numbers repeated in cpuinfo count once; unparsable ones all became 0, so they
    // merge into a single core.
    if (cores_.empty()) {
        std::set<int> seen;
        for (const auto& e : info)
            if (seen.insert(e.processor).second) cores_.push_back({e.processor, {}});
    }
    // cpuinfo is the clock source only when no core has a cpufreq file and cpuinfo listed
    // processors; otherwise cores without a file read 0.
    use_cpuinfo_ = !any_freq && !info.empty();
}

std::vector<double> CpuTopology::read_core_clocks_ghz() const {
    std::vector<double> clocks;
    if (cores_.empty()) return clocks;
    if (use_cpuinfo_) {
        auto text = read_text_file(proc_root_ + "/cpuinfo", 1 << 20);
        if (!text) return clocks;
        std::map<int, double> mhz_by_cpu;
        // When a processor number repeats in the text, the last MHz seen for it wins.
        for (const auto& e : parse_cpuinfo(*text, nullptr)) mhz_by_cpu[e.processor] = e.mhz;
        bool any = false;
        for (const auto& core : cores_) {
            auto it = mhz_by_cpu.find(core.first_cpu);
            // cpuinfo gives MHz, so 3600 becomes 3.6 GHz; a core absent from the reread text reads
            // 0.
            double ghz = it == mhz_by_cpu.end() ? 0.0 : it->second / 1000.0;
            any = any || ghz > 0.0;
            clocks.push_back(ghz);
        }
        // All zeros means no source answered, so an empty list is returned instead of a row of
        // zeros.
        if (!any) clocks.clear();
        return clocks;
    }
    bool any = false;
    for (const auto& core : cores_) {
        double ghz = 0.0;
        if (!core.freq_path.empty())
            if (auto khz = read_integer_file(core.freq_path); khz && *khz > 0) ghz = static_cast<double>(*khz) / 1e6;
        any = any || ghz > 0.0;
        clocks.push_back(ghz);
    }
    if (!any) clocks.clear();
    return clocks;
}

}  // namespace tarnvel
