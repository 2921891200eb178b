#pragma once
// Runs the service manager (systemctl) with an argument list, best effort: output discarded,
// waits for it to end. Its outcome changes nothing for the caller (without the rights to
// stop a service nothing changes), but it leaves a trace: a result that differs from the
// last one of the same verb (a failure, or success after a failure) is reported as a line.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log_line.hpp"

namespace halvex::platform {

class ServiceRunner {
public:
    virtual ~ServiceRunner() = default;
    // arguments follow "systemctl --no-ask-password".
    virtual void run(const std::vector<std::string>& arguments) = 0;
};

class SystemctlRunner final : public ServiceRunner {
public:
    // program: "systemctl" (looked up in PATH) or the path of a stand-in. report gets lines
    // such as "systemctl stop ended with exit status 5" and, after such a line,
    // "systemctl stop succeeded".
    explicit SystemctlRunner(std::string program = "systemctl", LineWriter report = {})
        : program_(std::move(program)), report_(std::move(report)) {}
    void run(const std::vector<std::string>& arguments) override;

private:
    std::string program_;
    LineWriter report_;
    std::mutex mutex_;
    std::map<std::string, std::string> last_failure_;  // by verb; no entry: the last run succeeded
};

}  // namespace halvex::platform
