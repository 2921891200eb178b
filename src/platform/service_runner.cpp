/*
 * Runs systemctl once per call and turns the outcome into a failure text, which is empty on exit
 * status 0. It reports a line only when that text differs from the last one kept for the same
 * verb.
 */
#include "platform/service_runner.hpp"

#include <sys/wait.h>

#include "platform/process_spawn.hpp"

namespace halvex::platform {
namespace {

// What became of one run: empty for an exit with status 0, else why not.
std::string run_failure(const SpawnOptions& options) {
    std::error_code ec;
    auto child = spawn_process(options, ec);
    if (!child) return "could not be started: " + ec.message();
    const auto status = wait_process(*child);
    if (!status) return "could not be waited for";
    if (WIFEXITED(*status))
        return WEXITSTATUS(*status) == 0 ? std::string() : "ended with exit status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "was ended by signal " + std::to_string(WTERMSIG(*status));
    return "ended with wait status " + std::to_string(*status);
}

}  // namespace

void SystemctlRunner::run(const std::vector<std::string>& arguments) {
    SpawnOptions options;
    options.program = program_;
    // A name with no slash is looked up in PATH; a path with a slash is run as given.
    options.search_path = program_.find('/') == std::string::npos;
    options.arguments.push_back("--no-ask-password");
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    const std::string failure = run_failure(options);

    // An empty argument list is kept under the empty verb.
    const std::string verb = arguments.empty() ? std::string() : arguments.front();
    std::string line;
    {
        std::lock_guard lock(mutex_);
        auto last = last_failure_.find(verb);
        // Example: stop ends with status 5 twice, then with 0. The first failure is reported and
        // the repeat is silent. The success then erases the entry and reports "succeeded".
        if (failure.empty() && last != last_failure_.end()) {
            last_failure_.erase(last);
            line = "systemctl " + verb + " succeeded";
        } else if (!failure.empty() && (last == last_failure_.end() || last->second != failure)) {
            last_failure_[verb] = failure;
            line = "systemctl " + verb + " " + failure;
        }
    }
    // The report is made after the lock is released.
    if (!line.empty() && report_) report_(line);
}

}  // namespace halvex::platform
