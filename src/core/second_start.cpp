/*
 * Decides where a start stands among this user's Halvex programs. It first waits for any program
 * that an update names as replaced, then claims the instance. It then keeps the claim, or sets
 * exit code 0 after printing what the running one did, or sets exit code 1 when that one did not
 * answer. The running program serves later starts by bringing its main window forward on the
 * shell's main thread and answering with its dashboard address.
 */
#include "core/second_start.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <climits>

#include "core/setup_app.hpp"
#include "platform/env_number.hpp"
#include "platform/process_closer.hpp"
#include "updater/install_switch.hpp"

namespace halvex::core {
namespace {

void wait_for_replaced_program(const StartIo& io, const platform::EnvLookup& env) {
    const auto pid = platform::env_whole_number(env, updater::REPLACES_PID_VARIABLE, INT_MAX);
    // Not handed on: a program started from ours (the console's shell) replaces nothing.
    ::unsetenv(updater::REPLACES_PID_VARIABLE);
    // An absent value, zero or our own PID means there is nothing to wait for.
    if (!pid || *pid == 0 || static_cast<pid_t>(*pid) == ::getpid()) return;
    const std::string replaced = "the Halvex this update replaces (PID " + std::to_string(*pid) + ")";
    io.out("[Halvex] Waiting for " + replaced + " to end...");
    // A program still running after 30 s only draws a warning, and this start goes on regardless.
    if (!platform::wait_for_process_end(static_cast<pid_t>(*pid), REPLACED_PROGRAM_WAIT))
        io.err("[Halvex] Warning: " + replaced + " still runs after " +
               std::to_string(REPLACED_PROGRAM_WAIT.count()) + " s");
}

// The line a later start ends with, saying what the Halvex that runs did.
std::string later_start_line(const shell::InstanceAnswer& answer) {
    // An empty address means the running one has a window, so it was shown rather than served to a
    // browser.
    if (answer.dashboard_url.empty()) return "[Halvex] Halvex is already running: its window has been brought forward.";
    return "[Halvex] Halvex is already running. Dashboard: " + answer.dashboard_url;
}

}  // namespace

StartDecision decide_start(const shell::InstanceChannels& channels, const StartIo& io, const platform::EnvLookup& env) {
    wait_for_replaced_program(io, env);
    StartDecision decision;
    shell::InstanceClaim claim = shell::claim_instance(channels);
    switch (claim.kind) {
        case shell::InstanceClaim::Kind::First:
            decision.first = std::move(claim.first);
            break;
        case shell::InstanceClaim::Kind::Answered:
            io.out(later_start_line(claim.answer));
            decision.exit_code = 0;
            break;
        case shell::InstanceClaim::Kind::NoAnswer:
            io.err("[Halvex] Halvex is already running for this user, but it did not answer: " + claim.error);
            decision.exit_code = 1;
            break;
        case shell::InstanceClaim::Kind::Unguarded:
            io.err("[Halvex] Warning: cannot tell whether Halvex already runs for this user: " + claim.error);
            // Both fields stay empty here, so the start proceeds without guarding against a second
            // instance.
            break;
    }
    return decision;
}

void answer_later_starts(shell::FirstInstance& first, shell::App& app) {
    // Each request's work is posted to the app's main thread, where the window is brought forward
    // and the address is read.
    first.serve([&app](std::function<void()> work) { app.run_on_main(std::move(work)); },
                [&app] {
                    bring_main_window_forward(app);
                    return shell::InstanceAnswer{app.dashboard_url()};
                });
}

}  // namespace halvex::core
