#pragma once
// The memory modules of the lighting catalog: two default modules answer at once, while a
// query on its own thread finds the real ones for later callers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "argb_hardware/identity_records.hpp"
#include "platform/guarded.hpp"
#include "platform/owned_thread.hpp"

namespace halvex::argb_hardware {

using RamModuleList = std::vector<RamModule>;
// Shared with the query threads, which may outlive their caller.
using RamModuleCache = std::shared_ptr<platform::Guarded<std::optional<RamModuleList>>>;

// Runs the memory-module query and answers its output: one "locator|part|GB" line per
// installed module. Nothing when the query cannot be run.
using RamModuleQuery = std::function<std::optional<std::string>()>;

// The modules named from the query's output lines, in order; empty when no line is usable.
RamModuleList parse_ram_module_lines(std::string_view output);

// The owner of the query's thread: a start waits for the query before it to end, and the
// owner's stop (and end) waits for the query under way; none starts after the stop.
class RamModuleQueryThread {
public:
    RamModuleQueryThread() : thread_("ram-modules") {}

    // Runs body on a thread of its own; false when stopped or no thread could be started.
    bool start(std::function<void()> body);
    void stop() { thread_.close(); }

private:
    platform::OwnedThread thread_;  // its end stops it
};

// The cached list when there is one; else stores and answers the two defaults and starts
// one query on the owner's thread. A poisoned cache answers the defaults and starts a query
// every time.
RamModuleList current_ram_modules(const RamModuleCache& cache, const RamModuleQuery& query,
                                  RamModuleQueryThread& query_thread);

// The query thread's body: runs the query and stores the modules it names, if any.
void ram_module_query_thread(const RamModuleCache& cache, const RamModuleQuery& query);

}  // namespace halvex::argb_hardware
