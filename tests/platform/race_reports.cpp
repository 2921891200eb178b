// The race reports of the programs a test starts (race_reports.hpp): the folder they go to, and
// the check after each test that fails it with the reports found there.
#include "race_reports.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace halvex::test {

namespace {

std::filesystem::path& folder_in_use() {
    static std::filesystem::path folder;
    return folder;
}

// Fails the test that has just ended with the race reports its programs wrote. Listeners hear
// of a test's end in the reverse order of their adding: this one, added after the result
// printer, adds its failure before the test's result is printed.
class RaceReportCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string reports = take_race_reports();
        if (!reports.empty()) ADD_FAILURE() << "ThreadSanitizer reports from a program this test started:\n" << reports;
    }
    // A report written after the last test's end (a program still ending then) fails the run.
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        const std::string reports = take_race_reports();
        if (reports.empty()) return;
        std::fprintf(stderr, "ThreadSanitizer reports from a program started by the tests, after the last test:\n%s\n",
                     reports.c_str());
        std::fflush(stderr);
        std::_Exit(66);
    }
};

}  // namespace

void collect_race_reports(const std::filesystem::path& folder) {
    if (!built_with_thread_sanitizer()) return;
    folder_in_use() = folder;
    std::filesystem::create_directories(folder);
    // This program's own sanitizer has read its options already; the programs it starts read
    // these, and a later log_path overrides an earlier one.
    const char* options = std::getenv("TSAN_OPTIONS");
    const std::string with_log = std::string(options ? options : "") + " log_path=" + (folder / "report").string();
    ::setenv("TSAN_OPTIONS", with_log.c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RaceReportCheck);
}

const std::filesystem::path& race_report_folder() { return folder_in_use(); }

std::string take_race_reports() {
    const std::filesystem::path& folder = race_report_folder();
    if (folder.empty()) return {};
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(file, ec);
        if (text.str().empty()) continue;
        // A long report is cut: its first part names the race and both stacks.
        constexpr std::size_t kShown = 24000;
        all += "==== " + file.filename().string() + "\n" + text.str().substr(0, kShown) + "\n";
    }
    return all;
}

}  // namespace halvex::test
