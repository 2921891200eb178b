#pragma once
// A small helper process that keeps the original mode and duty of every fan the sidecar has
// put under manual control, and writes them back when the sidecar goes away in any manner,
// SIGKILL included (the application ends the sidecar by closing its input and killing it at
// once, which leaves no time to restore anything). The helper is the sidecar's own program
// run with GUARDIAN_ARGUMENT; it reads hold/release lines on its standard input and restores
// whatever it still holds when that input ends.
#include <string>
#include <sys/types.h>

namespace tarnvel {

inline constexpr const char* GUARDIAN_ARGUMENT = "--restore-guardian";

struct FanControlFiles {
    std::string id;
    std::string pwm_path;
    std::string enable_path;
};

struct FanOriginal {
    FanControlFiles fan;
    std::string enable;  // pwmN_enable before the first manual command
    std::string duty;    // pwmN before the first manual command
};

// Writes the duty back while the fan is still manual, then its mode.
bool restore_fan(const FanOriginal& original, std::string* error);

class RestoreGuardian {
public:
    virtual ~RestoreGuardian() = default;
    // Called before the fan's files are first changed; false when the guard cannot be taken.
    virtual bool hold(const FanOriginal& original) = 0;
    // Called once the sidecar has restored the fan itself.
    virtual void release(const std::string& pwm_path) = 0;
};

// The guardian as a separate process, started on the first hold.
class GuardianProcess : public RestoreGuardian {
public:
    explicit GuardianProcess(std::string executable = "/proc/self/exe") : executable_(std::move(executable)) {}
    ~GuardianProcess() override;
    GuardianProcess(const GuardianProcess&) = delete;
    GuardianProcess& operator=(const GuardianProcess&) = delete;

    bool hold(const FanOriginal& original) override;
    void release(const std::string& pwm_path) override;

    pid_t pid() const { return pid_; }

private:
    bool start();
    bool send(const std::string& line);

    std::string executable_;
    int pipe_ = -1;
    pid_t pid_ = -1;
    bool failed_ = false;
};

// The guardian's own life: reads lines from input_fd until it ends, then restores every fan
// still held. Answers the exit code.
int run_restore_guardian(int input_fd);

}  // namespace tarnvel
