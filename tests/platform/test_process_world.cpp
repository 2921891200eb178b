// Every test in this program runs in a private world: before any test starts, the process's
// data folders, process tree, service manager, machine registry and USB HID devices are
// pointed into a folder of its own (removed at exit). A test that reaches a code path reading
// them through the environment (the leftover search, the Conflict Guard, the module folder,
// the settings) therefore never sees the real user's folders or processes; tests that need
// other values set their own.
//
// The test program ends by returning from main: before the process-wide objects are
// destroyed, the threads that use them (commands, effect engine, lighting workers) are ended.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/stop_sequence.hpp"

namespace {

class TestProcessWorld {
public:
    TestProcessWorld() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-test-world-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            // Without a private folder no test may run against the real one.
            ::perror("halvex tests: cannot create a private world");
            ::_exit(98);
        }
        root_ = pattern;
        owner_ = ::getpid();
        namespace fs = std::filesystem;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "proc");
        set("HOME", root_ / "home");
        set("APPDATA", root_ / "home/appdata");
        set("LOCALAPPDATA", root_ / "home/localappdata");
        set("XDG_CONFIG_HOME", root_ / "home/config");
        set("XDG_DATA_HOME", root_ / "home/data");
        set("XDG_CACHE_HOME", root_ / "home/cache");
        set("HALVEX_PROC_ROOT", root_ / "proc");
        set("HALVEX_SYSTEMCTL", "/bin/true");
        set("HALVEX_MACHINE_REGISTRY", root_ / "etc-halvex/registry.json");
        set("HALVEX_HID_DEVICES", root_ / "hid-devices");
    }
    ~TestProcessWorld() {
        if (::getpid() != owner_) return;  // a forked child leaving through exit()
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    static void set(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }
    std::filesystem::path root_;
    pid_t owner_ = 0;
};

const TestProcessWorld world;

class ThreadsEndedBeforeExit : public testing::Environment {
public:
    void TearDown() override { halvex::core::stop_threads_before_normal_exit(); }
};

testing::Environment* const threads_ended_before_exit = testing::AddGlobalTestEnvironment(new ThreadsEndedBeforeExit);

}  // namespace
