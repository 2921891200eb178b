/*
 * Checks two things: how the app-data and local-app-data folders are picked from environment
 * variables read through a lookup function, and that the running program's path and folder agree
 * with the kernel's /proc/self/exe link.
 */
#include "platform/program_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace halvex;

TEST(ProgramPaths, DataFoldersFollowTheVariablesThenXdgThenHome) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<std::string> app_data, local_app_data;
    };
    for (const auto& c : {
             // Order of choice: APPDATA and LOCALAPPDATA win over XDG and HOME. Otherwise
             // XDG_CONFIG_HOME gives app data and XDG_DATA_HOME gives local data. An empty APPDATA
             // counts as unset, so HOME/.config and HOME/.local/share follow. With no variables
             // both answers are nullopt.
             Case{{{"APPDATA", "/a"}, {"LOCALAPPDATA", "/l"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a", "/l"},
             Case{{{"XDG_CONFIG_HOME", "/xc"}, {"XDG_DATA_HOME", "/xd"}, {"HOME", "/h"}}, "/xc", "/xd"},
             Case{{{"APPDATA", ""}, {"HOME", "/h"}}, "/h/.config", "/h/.local/share"},
             Case{{}, std::nullopt, std::nullopt},
         }) {
        // The lookup answers only from the case's map, so the test process's real environment
        // never reaches the functions.
        platform::EnvLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(platform::app_data_dir(lookup), c.app_data);
        EXPECT_EQ(platform::local_app_data_dir(lookup), c.local_app_data);
    }
}

TEST(ProgramPaths, ProgramFolderHoldsTheRunningProgram) {
    auto path = platform::program_path();
    auto dir = platform::program_dir();
    ASSERT_TRUE(path && dir);
    // The folder must be exactly the parent of the path, compared as strings.
    EXPECT_EQ(std::filesystem::path(*path).parent_path().string(), *dir);
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}
