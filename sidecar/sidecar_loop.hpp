#pragma once
// The sidecar's life: sample at its interval and write one output line per sample, serve the
// sensor tree, apply the command lines from standard input, and on end of input, SIGTERM,
// SIGINT or SIGHUP hand every touched fan back before leaving.
#include "tarnvel_config.hpp"

namespace tarnvel {

inline constexpr long long DEFAULT_INTERVAL_MS = 1000;

// Runs until one of the ends above; answers the process exit code.
int run_sidecar(const TarnvelConfig& config);

}  // namespace tarnvel
