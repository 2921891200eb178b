/*
 * Gives each test its own writable copy of a fixture sysfs and procfs tree. TempDir makes a unique
 * folder and deletes it on destruction. FixtureTree copies the named fixture into such a folder
 * and hands out its sys and proc roots and a TarnvelConfig pointing at them. Small helpers read
 * and write whole files, and golden compares against stored expected text or rewrites it.
 */
#pragma once
// A private copy of a fixture sysfs/procfs tree in a temporary folder, removed afterwards.
// Tests write fan files only inside such copies.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tarnvel_config.hpp"

namespace tarnvel::testing {

inline std::filesystem::path fixtures_dir() { return std::filesystem::path(HALVEX_FIXTURES_DIR) / "sidecar"; }

// Reads the whole file byte for byte; a file that cannot be opened yields an empty string.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    // Truncates first so a shorter value leaves no tail of the old one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// File text without the trailing line end, as the kernel's attribute files read.
inline std::string read_attribute(const std::filesystem::path& path) {
    // Strips every trailing line end and space, so a file holding 102 and a line end reads as
    // "102".
    std::string text = read_file(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnvel-test-XXXXXX").string();
        // mkdtemp replaces XXXXXX in place, which needs the writable buffer from data(); failure
        // throws rather than leaving an unusable path.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Errors are ignored so cleanup never throws from the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so exactly one owner removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class FixtureTree {
public:
    explicit FixtureTree(const std::string& name) {
        // copy_symlinks keeps links in the fixture as links instead of copying their targets.
        std::filesystem::copy(fixtures_dir() / name, dir_.path() / name,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        root_ = dir_.path() / name;
    }
    std::filesystem::path sys() const { return root_ / "sys"; }
    std::filesystem::path proc() const { return root_ / "proc"; }
    std::filesystem::path root() const { return root_; }

    TarnvelConfig config() const {
        TarnvelConfig config;
        config.sysfs_root = sys().string();
        config.proc_root = proc().string();
        config.port = 0;
        // An empty library path leaves NvmlGpus unavailable, so sampling in tests finds no NVIDIA
        // cards.
        config.nvml_library.clear();
        return config;
    }

private:
    TempDir dir_;
    std::filesystem::path root_;
};

// The desktop fixture's monitor chip (fans 1-4 with pwm1-4).
inline std::filesystem::path desktop_board_chip(const FixtureTree& tree) {
    return tree.sys() / "devices/platform/nct6775.656/hwmon/hwmon1";
}

// Golden files: compared against, or rewritten when TARNVEL_UPDATE_GOLDEN=1.
inline std::string golden(const std::string& name, const std::string& actual) {
    auto path = fixtures_dir() / "golden" / name;
    // Rewrites only when the variable is exactly "1", adding one line end; the file is read back
    // in either case.
    if (const char* update = std::getenv("TARNVEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        write_file(path, actual + "\n");
    }
    // Trailing line ends are dropped so the result compares equal to text that has none.
    std::string text = read_file(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace tarnvel::testing
