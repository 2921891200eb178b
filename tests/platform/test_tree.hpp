#pragma once
// Helpers for tests that work in a temporary folder and start real peer programs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "halvex-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        root_ = made ? fs::path(made) : fs::path(pattern);
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path path(const std::string& relative) const { return root_ / relative; }

    fs::path write(const std::string& relative, const std::string& text) const {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::trunc) << text;
        return p;
    }

    // Copies the scripted sidecar peer to relative (e.g. "bin/Tarnvel") with the given script.
    fs::path install_sidecar(const std::string& relative, const std::string& script = "") const {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        fs::copy_file(fs::path(HALVEX_PEERS_DIR) / "scripted_sidecar", p, fs::copy_options::overwrite_existing);
        if (!script.empty()) write((fs::path(relative).parent_path() / "sidecar_script.txt").string(), script);
        return p;
    }

    // A shell script, executable.
    fs::path write_script(const std::string& relative, const std::string& body) const {
        fs::path p = write(relative, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
        return p;
    }

private:
    fs::path root_;
};

// Every live process (not this one) whose command line contains marker, such as the unique
// path of a test's folder: how a test finds processes it caused, never by a common name.
inline std::vector<pid_t> processes_marked(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        // Plain reads: a process that ends meanwhile makes the read fail (ESRCH), not throw.
        std::string cmdline;
        const int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmdline.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        if (cmdline.find(marker) != std::string::npos) found.push_back(pid);
    }
    return found;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Polls until cond holds or the (generous) limit passes; a guard against hangs, not a timing check.
inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

inline bool wait_for_file(const fs::path& path) {
    return wait_until([&] { return fs::exists(path); });
}

// True while a process with that pid exists and is not a zombie.
inline bool process_alive(pid_t pid) {
    std::string text;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return false;
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;  // reaped between the open and the read: the read fails with ESRCH
    }
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

// The pid the scripted sidecar in folder recorded at its start.
inline pid_t recorded_pid(const fs::path& folder) {
    return static_cast<pid_t>(std::stol(read_text(folder / "record_pid.txt")));
}

}  // namespace halvex::test
