#pragma once
// Runs the service manager (systemctl) with an argument list, best effort: output discarded,
// waits for it to end, outcome ignored.
#include <string>
#include <vector>

namespace halvex::platform {

class ServiceRunner {
public:
    virtual ~ServiceRunner() = default;
    // arguments follow "systemctl --no-ask-password".
    virtual void run(const std::vector<std::string>& arguments) = 0;
};

class SystemctlRunner final : public ServiceRunner {
public:
    // program: "systemctl" (looked up in PATH) or the path of a stand-in.
    explicit SystemctlRunner(std::string program = "systemctl") : program_(std::move(program)) {}
    void run(const std::vector<std::string>& arguments) override;

private:
    std::string program_;
};

}  // namespace halvex::platform
