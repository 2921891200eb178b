// Calls exit_application_and_services the way the page would, with a stand-in sidecar and
// console of its own (each /bin/sleep). Prints "children {sidecar pid} {console pid}" first;
// the process must then end with code 0 without answering the call. It runs only in a test's
// private world (see private_world.hpp).
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "process_state/process_statics.hpp"
#include <chrono>
#include <thread>

#include "core/invoke_handler.hpp"
#include "platform/process_spawn.hpp"
#include "private_world.hpp"

using namespace halvex;

int main() {
    test::require_private_world("exit_command");
    auto& statics = process_state::process_statics();
    platform::SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {"30"};
    std::error_code ec;
    sleeper.pipe_stdin = true;
    auto sidecar = platform::spawn_process(sleeper, ec);
    sleeper.pipe_stdin = false;
    auto console = platform::spawn_process(sleeper, ec);
    if (!sidecar || !console) return 2;
    std::printf("children %d %d\n", sidecar->pid, console->pid);
    std::fflush(stdout);
    *statics.SIDECAR_STDIN.lock() = std::move(sidecar->stdin_pipe);
    *statics.SIDECAR_CHILD.lock() = std::move(*sidecar);
    statics.POWERSHELL_CHILD.lock()->push_back(std::move(*console));

    core::invoke_handler("exit_application_and_services", nlohmann::json::object(), shell::InvokeContext{},
                        [](shell::CommandReply) {
                            std::puts("REPLIED");
                            std::fflush(stdout);
                        });
    // The command runs on the command thread and ends the process from there.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::puts("RETURNED");
    return 3;
}
