#pragma once
// A temporary folder for fixture trees (sysfs, /proc files), removed with its contents.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace halvex::telemetry::testing {

class TempTree {
public:
    TempTree() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvex-sensors-XXXXXX").string();
        root_ = ::mkdtemp(templ.data());
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(const std::string& rel) const { return (root_ / rel).string(); }

    // Writes (or rewrites in place) a file, creating its folders.
    void write(const std::string& rel, const std::string& content) const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(root_ / rel); }

private:
    std::filesystem::path root_;
};

}  // namespace halvex::telemetry::testing
