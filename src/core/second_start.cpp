#include "core/second_start.hpp"

#include "core/setup_app.hpp"

namespace halvex::core {

std::string later_start_line(const shell::InstanceAnswer& answer) {
    if (answer.dashboard_url.empty()) return "[Halvex] Halvex is already running: its window has been brought forward.";
    return "[Halvex] Halvex is already running. Dashboard: " + answer.dashboard_url;
}

StartDecision decide_start(const shell::InstanceChannels& channels, const StartIo& io) {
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
            break;
    }
    return decision;
}

void answer_later_starts(shell::FirstInstance& first, shell::App& app) {
    first.serve([&app](std::function<void()> work) { app.run_on_main(std::move(work)); },
                [&app] {
                    bring_main_window_forward(app);
                    return shell::InstanceAnswer{app.dashboard_url()};
                });
}

}  // namespace halvex::core
