/*
 * Reopens each closed standard descriptor on /dev/null, read-only for input and write-only for the
 * two outputs.
 */
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace halvex::platform {

void ensure_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free number, usually fd itself; when it does not, the descriptor
        // is moved onto fd.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace halvex::platform
