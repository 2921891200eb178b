// The registry store's hive file: what it refuses reads as an empty hive, and a write keeps it
// aside before it replaces it.
#include "platform/registry_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_tree.hpp"

using halvex::platform::RegistryHive;
using halvex::test::TempTree;
namespace fs = std::filesystem;

TEST(RegistryHive, DamagedFilesReadAsEmpty) {
    const std::string good = R"({"Software\\Halvex": {"INSTALL_TYPE": "Fresh"}})";
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    const std::vector<Case> cases = {
        {"good", good, true},
        {"NUL then junk", good + std::string(1, '\0') + "{{{{ not json", false},
        {"NUL at the end", good + std::string(1, '\0'), false},
        {"cut short", good.substr(0, good.size() - 1), false},
        {"deep", R"({"Software\\Halvex": {"INSTALL_TYPE": "Fresh", "x": )" + std::string(300, '[') +
                     std::string(300, ']') + "}}",
         false},
    };
    for (const auto& c : cases) {
        TempTree tree;
        RegistryHive hive(tree.write("hive.json", c.text));
        EXPECT_EQ(hive.read_string("Software\\Halvex", "INSTALL_TYPE").has_value(), c.read) << c.name;
    }
}

// A hive whose content is refused is not lost to the next write: it is kept aside, named in
// the log, and the new hive holds only what was written.
TEST(RegistryHive, AWriteKeepsARefusedHiveAsideFirst) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short", R"({"Software\\Halvex": {"INSTALL_TYPE": "Fre)"},
        {"not an object", R"(["Software\\Halvex"])"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempTree tree;
        RegistryHive hive(tree.write("hive.json", text));
        testing::internal::CaptureStderr();
        EXPECT_EQ(hive.write_strings("Software\\Halvex", {{"INSTALL_TYPE", "InAppDownload"}}), std::nullopt);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(hive.read_string("Software\\Halvex", "INSTALL_TYPE"), "InAppDownload");
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(tree.root()))
            if (e.path().filename().string().starts_with("hive.json.rejected-")) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        std::ifstream in(kept[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        EXPECT_NE(log.find("registry file " + hive.file().string() + " cannot be read"), std::string::npos) << log;
    }
}
