/*
 * Turns the memory-module query's output into display entries and caches them. current_ram_modules
 * answers the cached list, or stores the two defaults and starts one query on the owner's thread.
 * That thread's body parses the output and replaces the defaults only when it names at least one
 * module. The cache is a shared pointer that the query lambda copies, so the thread may still
 * write to it after its caller has gone.
 */
#include "argb_hardware/ram_modules.hpp"

#include <string_view>

#include "argb_hardware/unicode_trim.hpp"
#include "platform/thread_guard.hpp"
#include "platform/utf8_lossy.hpp"

namespace halvex::argb_hardware {
namespace {

// Always answers at least one part and keeps empty parts: "a|b|" gives "a", "b" and "", and empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// A field taken unchanged when it holds more than white space; else the fallback.
std::string field_or(const std::vector<std::string_view>& fields, std::size_t i, const char* fallback) {
    // The field comes back untrimmed; only the blank test trims it.
    if (i < fields.size() && !trim_unicode_space(fields[i]).empty()) return std::string(fields[i]);
    return fallback;
}

}  // namespace

std::vector<RamModule> default_ram_modules() {
    return {{"RGB Memory Module 1 (Slot A / DIMM 1)", 8}, {"RGB Memory Module 2 (Slot B / DIMM 2)", 8}};
}

RamModuleList parse_ram_module_lines(std::string_view output) {
    const std::string text = platform::utf8_lossy(output);
    RamModuleList modules;
    std::size_t n = 0;
    for (std::string_view line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_space(line);
        if (line.empty()) continue;
        // Only non-blank lines count, so the modules are numbered without gaps. "A1|F4-3200|16" as
        // the first line gives "RGB Memory Module 1 (DIMM 1 • 16GB F4-3200)", and "A1||" gives
        // "(DIMM 1 • 8GB RGB DRAM)".
        ++n;
        auto fields = split(line, '|');
        const std::string part = field_or(fields, 1, "RGB DRAM");
        const std::string gb = field_or(fields, 2, "8");
        const std::string number = std::to_string(n);
        modules.push_back({"RGB Memory Module " + number + " (DIMM " + number + " \u2022 " + gb + "GB " + part + ")", 8});
    }
    return modules;
}

void ram_module_query_thread(const RamModuleCache& cache, const RamModuleQuery& query) {
    std::optional<std::string> output = query ? query() : std::nullopt;
    if (!output) return;
    RamModuleList modules = parse_ram_module_lines(*output);
    // An empty parse leaves the defaults in the cache.
    if (modules.empty()) return;
    auto lock = cache->lock();
    if (lock.poisoned()) return;
    *lock = std::move(modules);
}

bool RamModuleQueryThread::start(std::function<void()> body) {
    // The query before is waited for first: a quick read of udev.
    return thread_.start([body = std::move(body)](const platform::OwnedThread::Control&) {
        platform::run_guarded("ram_module_query", body);
    }).has_value();
}

RamModuleList current_ram_modules(const RamModuleCache& cache, const RamModuleQuery& query,
                                  RamModuleQueryThread& query_thread) {
    {
        auto lock = cache->lock();
        if (!lock.poisoned() && lock->has_value()) return **lock;
    }
    RamModuleList defaults = default_ram_modules();
    {
        auto lock = cache->lock();
        if (!lock.poisoned()) *lock = defaults;
    }
    // Without a thread the defaults stay until the next rescan.
    (void)query_thread.start([cache, query] { ram_module_query_thread(cache, query); });
    return defaults;
}

}  // namespace halvex::argb_hardware
