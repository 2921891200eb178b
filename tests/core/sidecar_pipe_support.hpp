#pragma once
// A real child process on the other end of the sidecar's stdin pipe: /bin/cat copying what
// it receives into a file, or /bin/true that exits at once and leaves the pipe dead.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process_state/process_statics.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace halvex::test {

class PipeChild {
public:
    // Starts program with its stdin on a new pipe and its stdout into out_file; the pipe's
    // write end goes into the statics' SIDECAR_STDIN.
    PipeChild(const char* program, const std::filesystem::path& out_file, process_state::ProcessStatics& statics) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program), nullptr};
        if (posix_spawn(&pid_, program, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[0]);
        *statics.SIDECAR_STDIN.lock() = platform::UniqueFd(fds[1]);
    }
    ~PipeChild() { wait(); }

    bool started() const { return pid_ > 0; }

    // Waits for the child to end; answers its exit status.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Closes the pipe held in SIDECAR_STDIN, as the stop sequence does.
inline void close_sidecar_stdin(process_state::ProcessStatics& statics) { statics.SIDECAR_STDIN.lock()->reset(); }

}  // namespace halvex::test
