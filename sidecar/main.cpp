// Tarnvel: the hardware sensor sidecar. Reads the machine's sensors, writes one JSON line of
// readings per interval on standard output, serves the sensor tree on 127.0.0.1, and applies
// fan and interval commands from standard input. Run with the guardian argument it is instead
// the small helper that hands fans back if the sidecar itself is killed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <exception>
#include <string>

#include "restore_guardian.hpp"
#include "sidecar_loop.hpp"
#include "stream_writer.hpp"
#include "tarnvel_config.hpp"

#ifndef SYS_close_range
#include <sys/syscall.h>
#endif

namespace {

// A standard stream the parent left closed is opened on /dev/null, so that no socket or
// descriptor of ours can land on 0, 1 or 2 and be taken for it.
void occupy_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    occupy_standard_streams();
    if (argc == 2 && std::string(argv[1]) == tarnvel::GUARDIAN_ARGUMENT) {
        // Keep nothing of the sidecar's open files (its listening socket above all).
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        return tarnvel::run_restore_guardian(STDIN_FILENO);
    }
    try {
        return tarnvel::run_sidecar(tarnvel::config_from_environment());
    } catch (const std::exception& error) {
        tarnvel::log_error(std::string("stopped: ") + error.what());
    } catch (...) {
        tarnvel::log_error("stopped by an unknown error");
    }
    return 1;
}
