#pragma once
// A folder of the test program's own, made under TMPDIR (else /tmp) before any test runs and
// removed with everything in it when the program ends (by the program itself, not by a forked
// child that leaves through exit()). Without one the program ends at once: nothing may fall
// back on a shared folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace halvex::test {

class ProgramTempFolder {
public:
    // prefix: the folder's name before its random part; what: who needs it, for the error.
    ProgramTempFolder(const std::string& prefix, const std::string& what) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            ::perror(what.c_str());
            ::_exit(98);
        }
        path_ = pattern;
        owner_ = ::getpid();
    }
    ~ProgramTempFolder() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ProgramTempFolder(const ProgramTempFolder&) = delete;
    ProgramTempFolder& operator=(const ProgramTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t owner_ = 0;
};

}  // namespace halvex::test
