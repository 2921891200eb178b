// A scripted stand-in for the sensor sidecar, started for real by the tests.
//
// Contract (tests copy build/peers/scripted_sidecar to <tmp>/bin/Tarnvel, or anywhere):
//
// At start it writes, into the folder that holds its own executable (DIR):
//   DIR/record_cwd.txt    its working folder, one line
//   DIR/record_fds.txt    "stdin=K", "stdout=K", "stderr=K" lines, K one of: pipe, devnull,
//                         tty, file, socket, closed, other
//   DIR/record_open_fds.txt  the descriptors open at its start, blank-separated ("0 1 2")
//   DIR/record_args.txt   its arguments after argv[0], one per line (empty file: none)
//   DIR/record_pid.txt    its pid, written last and atomically: once it exists, the others do
// Then it runs DIR/sidecar_script.txt line by line (no file: an empty script):
//   print TEXT            writes TEXT and a line end to stdout, flushed
//   sleep MS              sleeps MS milliseconds
//   wait_for NAME         waits until the file DIR/NAME exists (a test's go-ahead)
//   print_every MS TEXT   from now on a background thread prints TEXT every MS milliseconds
//   close_stdout          closes its standard output
//   ignore_sigterm        SIGTERM (and SIGINT, SIGHUP) are ignored from now on
//   no_read_stdin         after the script it never reads its input (the pipe fills up)
//   exit CODE             exits at once with CODE
//   hang                  sleeps until killed
// Lines that are empty or start with '#' are skipped.
// After the script (without exit/hang) it reads its standard input line by line, appending
// each line to DIR/record_stdin.txt (flushed per line), until end of input; then it writes
// DIR/record_stdin_closed.txt and exits 0. With no_read_stdin it sleeps until killed instead.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex g_out_mutex;

std::string fd_kind(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "closed";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISCHR(st.st_mode)) {
        struct stat null_st {};
        if (::stat("/dev/null", &null_st) == 0 && null_st.st_rdev == st.st_rdev) return "devnull";
        if (::isatty(fd)) return "tty";
    }
    return "other";
}

void write_file(const fs::path& path, const std::string& text) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << text;
    }
    fs::rename(tmp, path);
}

void print_line(const std::string& text) {
    std::lock_guard lock(g_out_mutex);
    std::string line = text + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

std::string open_fds() {
    std::vector<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != ::dirfd(d)) fds.push_back(fd);
        }
        ::closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
    return out;
}

// Waits until `path` exists, woken by the kernel when something is created in its folder.
void wait_for_file(const fs::path& path) {
    int notify = ::inotify_init1(IN_CLOEXEC);
    if (notify >= 0 && ::inotify_add_watch(notify, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(notify);
        notify = -1;
    }
    std::error_code ec;
    while (!fs::exists(path, ec)) {
        if (notify < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        alignas(inotify_event) char events[4096];
        (void)!::read(notify, events, sizeof events);
    }
    if (notify >= 0) ::close(notify);
}

[[noreturn]] void hang() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string fds_at_start = open_fds();
    ::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path dir = ec ? fs::path(".") : self.parent_path();

    write_file(dir / "record_cwd.txt", fs::current_path().string() + "\n");
    write_file(dir / "record_fds.txt", "stdin=" + fd_kind(0) + "\nstdout=" + fd_kind(1) + "\nstderr=" + fd_kind(2) + "\n");
    write_file(dir / "record_open_fds.txt", fds_at_start + "\n");
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    write_file(dir / "record_args.txt", args);
    write_file(dir / "record_pid.txt", std::to_string(::getpid()) + "\n");

    bool read_stdin = true;
    std::ifstream script(dir / "sidecar_script.txt");
    std::string line;
    while (script && std::getline(script, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (command == "print") {
            print_line(rest);
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        } else if (command == "wait_for") {
            wait_for_file(dir / rest);
        } else if (command == "print_every") {
            std::istringstream parts(rest);
            long ms = 0;
            parts >> ms;
            std::string text;
            std::getline(parts >> std::ws, text);
            std::thread([ms, text] {
                for (;;) {
                    print_line(text);
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                }
            }).detach();
        } else if (command == "close_stdout") {
            std::lock_guard lock(g_out_mutex);
            ::close(STDOUT_FILENO);
        } else if (command == "ignore_sigterm") {
            ::signal(SIGTERM, SIG_IGN);
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
        } else if (command == "no_read_stdin") {
            read_stdin = false;
        } else if (command == "exit") {
            std::_Exit(std::atoi(rest.c_str()));
        } else if (command == "hang") {
            hang();
        } else {
            std::cerr << "scripted_sidecar: unknown script line: " << line << "\n";
        }
    }

    if (!read_stdin) hang();

    std::ofstream record(dir / "record_stdin.txt", std::ios::app);
    for (std::string input; std::getline(std::cin, input);) {
        record << input << "\n" << std::flush;
    }
    write_file(dir / "record_stdin_closed.txt", "closed\n");
    return 0;
}
