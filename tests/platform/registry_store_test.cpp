// The registry store's reading of its hive file: what it refuses reads as an empty hive.
#include "platform/registry_store.hpp"

#include <gtest/gtest.h>

#include "test_tree.hpp"

using halvex::platform::RegistryHive;
using halvex::test::TempTree;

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
