/*
 * Groups logical processors into physical cores. cores_from_sysfs keys each online processor by
 * its topology files; if any processor yields no key, or none is found, read_physical_cores falls
 * back to cores_from_cpuinfo, which keys each processor entry by its package and core ids. Both
 * fill a map from key to processors that cores_in_order turns into cores sorted by lowest thread.
 * parse_cpu_list turns the kernel's sibling lists into numbers.
 */
#include "platform/cpu_topology.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"
#include "platform/line_splitter.hpp"
#include "platform/text_file.hpp"

namespace halvex::platform {
namespace {

std::optional<long long> whole_number(std::string_view text) {
    return parse_decimal<long long>(trim_ascii(text));
}

std::optional<long long> number_in_file(const std::string& path) {
    auto text = read_text_file(path, MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse);
    return text ? whole_number(*text) : std::nullopt;
}

// What names a processor's core: the lowest thread of its sibling list, or its package and
// core ids. Processors with equal keys share a core.
using CoreKey = std::tuple<int, long long, long long>;

std::optional<CoreKey> sysfs_core_key(const std::string& cpu_dir) {
    const std::string topology = cpu_dir + "/topology/";
    // A sibling list names the whole core, so its lowest member alone is the key; the leading 0
    // keeps such keys apart from the id keys, which lead with 1.
    for (const char* name : {"thread_siblings_list", "core_cpus_list"}) {
        auto text = read_text_file(topology + name, MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse);
        if (!text) continue;
        auto siblings = parse_cpu_list(*text);
        if (siblings && !siblings->empty()) return CoreKey{0, siblings->front(), 0};
    }
    auto core = number_in_file(topology + "core_id");
    if (!core) return std::nullopt;
    // A missing package id counts as package 0.
    return CoreKey{1, number_in_file(topology + "physical_package_id").value_or(0), *core};
}

std::vector<PhysicalCore> cores_in_order(std::map<CoreKey, std::vector<unsigned>>& groups) {
    std::vector<PhysicalCore> cores;
    cores.reserve(groups.size());
    for (auto& [key, threads] : groups) {
        std::sort(threads.begin(), threads.end());
        cores.push_back({std::move(threads)});
    }
    // The map orders cores by key, not by lowest thread, hence this sort; every group has at least
    // one thread, so front() is valid.
    std::sort(cores.begin(), cores.end(),
              [](const PhysicalCore& a, const PhysicalCore& b) { return a.threads.front() < b.threads.front(); });
    return cores;
}

std::vector<PhysicalCore> cores_from_sysfs(const std::string& cpu_sysfs) {
    auto cpus = list_logical_cpus(cpu_sysfs);
    if (!cpus || cpus->empty()) return {};
    std::map<CoreKey, std::vector<unsigned>> groups;
    for (unsigned cpu : *cpus) {
        const std::string dir = cpu_sysfs + "/cpu" + std::to_string(cpu);
        // A missing online file counts as online.
        if (number_in_file(dir + "/online").value_or(1) == 0) continue;  // offline: no load, no clock
        auto key = sysfs_core_key(dir);
        if (!key) return {};  // this processor's core is not told: sysfs does not say
        groups[*key].push_back(cpu);
    }
    return cores_in_order(groups);
}

std::vector<PhysicalCore> cores_from_cpuinfo(const std::string& proc_cpuinfo) {
    auto text = read_text_file(proc_cpuinfo, MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse);
    if (!text) return {};
    std::map<CoreKey, std::vector<unsigned>> groups;
    std::optional<long long> processor, package, core;
    // Files the processor whose lines have been read so far; true with nothing to file, false when
    // it lacks a core id or is negative, which empties the whole result.
    auto close_entry = [&]() -> bool {
        if (!processor) return true;
        if (!core || *processor < 0) return false;
        groups[CoreKey{1, package.value_or(0), *core}].push_back(static_cast<unsigned>(*processor));
        return true;
    };
    for (std::string_view line : split_lines(*text, CarriageReturn::kept)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trim_ascii(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        if (key == "processor") {
            if (!close_entry()) return {};
            processor = whole_number(value);
            package.reset();
            core.reset();
            if (!processor) return {};
        } else if (key == "physical id") {
            package = whole_number(value);
        } else if (key == "core id") {
            core = whole_number(value);
        }
    }
    if (!close_entry()) return {};
    return cores_in_order(groups);
}

}  // namespace

std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view list) {
    list = trim_ascii(list);
    std::vector<unsigned> cpus;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim_ascii(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        // Items are split at commas and are a single number or a first-last range: "0-3,8,10-11"
        // gives 0, 1, 2, 3, 8, 10 and 11; an empty item, "-3" or "3-1" makes the whole list
        // malformed.
        auto dash = item.find('-');
        auto first = whole_number(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : whole_number(item.substr(dash + 1));
        // A range of more than 65536 processors is no kernel's list.
        if (!first || !last || *first < 0 || *last < *first || *last - *first > 65535) return std::nullopt;
        for (long long n = *first; n <= *last; ++n) cpus.push_back(static_cast<unsigned>(n));
    }
    // Overlapping items such as "0-2,1" are merged to 0, 1, 2; an empty text gives an empty list,
    // not nullopt.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::vector<PhysicalCore> read_physical_cores(const CpuInfoRoots& roots) {
    auto cores = cores_from_sysfs(roots.cpu_sysfs);
    // An empty sysfs result, from an unreadable folder or one processor without topology, sends
    // the whole reading to cpuinfo.
    if (cores.empty()) cores = cores_from_cpuinfo(roots.proc_cpuinfo);
    return cores;
}

}  // namespace halvex::platform
