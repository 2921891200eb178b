/*
 * TempDir makes a fresh directory under the system temp directory, lets tests write files at
 * relative paths with parent directories created, and removes the whole tree when destroyed.
 * Copying is deleted so that only one object ever removes it. FixtureTree copies a named fixture
 * /proc and /sys tree into that directory and returns SystemInfoRoots pointing at the copy. In
 * those roots, filesystem space and temperature sensors come from fixed lambdas, so tests can
 * rewrite fixture files without touching the shared originals.
 */
#pragma once
// A private copy of a fixture /proc + /sys tree in a fresh temporary folder, removed at the end.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system_info.hpp"

namespace halvex::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-telemetry-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place in pattern's buffer and returns that buffer, which
        // then names the created directory.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

    void write(const std::string& relative, const std::string& text) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // Bytes are written unchanged. The temporary stream closes at the end of the statement, so
        // the file is complete before the next read.
        std::ofstream(p, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
};

class FixtureTree : public TempDir {
public:
    explicit FixtureTree(const std::string& name = "desktop") {
        std::filesystem::copy(std::filesystem::path(HALVEX_FIXTURES_DIR) / "proc_sys" / name, path(),
                              std::filesystem::copy_options::recursive);
    }
    // Roots under this tree; statvfs and the sensors are replaced by fixed answers.
    platform::SystemInfoRoots roots() const {
        platform::SystemInfoRoots r;
        r.proc = (path() / "proc").string();
        r.sys = (path() / "sys").string();
        r.fs_space = [](const std::string& mount) -> std::optional<platform::FsSpace> {
            constexpr std::uint64_t GiB = 1ull << 30;
            // Only these three mount points report space. Any other mount reads as nullopt.
            if (mount == "/") return platform::FsSpace{100 * GiB, 25 * GiB, std::nullopt};
            if (mount == "/boot/efi") return platform::FsSpace{512ull << 20, 500ull << 20, std::nullopt};
            if (mount == "/mnt/Data Disk") return platform::FsSpace{1000 * GiB, 400 * GiB, std::nullopt};
            return std::nullopt;
        };
        r.temperatures = [] {
            return std::vector<platform::TemperatureSensor>{{"coretemp Package id 0", 51.0f},
                                                           {"coretemp Core 0", 49.0f},
                                                           {"acpitz temp1", 27.8f}};
        };
        return r;
    }
};

}  // namespace halvex::test
