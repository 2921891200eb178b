#include "platform/service_runner.hpp"

#include "platform/process_spawn.hpp"

namespace halvex::platform {

void SystemctlRunner::run(const std::vector<std::string>& arguments) {
    SpawnOptions options;
    options.program = program_;
    options.search_path = program_.find('/') == std::string::npos;
    options.arguments.push_back("--no-ask-password");
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    (void)run_to_end(options);
}

}  // namespace halvex::platform
