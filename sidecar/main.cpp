// Tarnvel: the hardware sensor sidecar. Reads the machine's sensors, writes one JSON line of
// readings per interval on standard output, serves the sensor tree on 127.0.0.1, and applies
// fan and interval commands from standard input.
#include <exception>
#include <string>

#include "sidecar_loop.hpp"
#include "stream_writer.hpp"
#include "tarnvel_config.hpp"

int main() {
    try {
        return tarnvel::run_sidecar(tarnvel::config_from_environment());
    } catch (const std::exception& error) {
        tarnvel::log_error(std::string("stopped: ") + error.what());
    } catch (...) {
        tarnvel::log_error("stopped by an unknown error");
    }
    return 1;
}
