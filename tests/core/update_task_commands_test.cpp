// The updater's settings as the dispatcher builds them, and the update commands without an
// application context.
#include <gtest/gtest.h>

#include <map>

#include "app_config/app_config.hpp"
#include "command_test_support.hpp"
#include "core/update_task_commands.hpp"

using namespace halvex;
using nlohmann::json;

namespace {

// The compiled-in version string must parse as a semantic version, because the parsed optional is
// dereferenced without a check; the tests below rely on the shipped configuration meeting that.
app_config::AppContext compiled_in_context() {
    app_config::AppContext c;
    c.config = app_config::app_config();
    c.package_info.version = *app_config::parse_semantic_version(c.config.version);
    return c;
}

// The map is captured by value, so the returned lookup stays valid after the argument is gone. A
// name missing from the map yields nullopt, which is distinct from a name present with an empty
// value; the last case of the next test relies on that difference.
platform::EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(UpdateTaskCommands, SettingsComeFromTheConfigurationUnlessATestSeamIsSet) {
    auto context = compiled_in_context();
    // With an empty environment every setting mirrors the configuration: one endpoint on the
    // update host, the configured key and version, and no CA file.
    auto s = core::update_settings_for(context, env_of({}));
    EXPECT_EQ(s.endpoints, context.config.updater.endpoints);
    ASSERT_EQ(s.endpoints.size(), 1u);
    EXPECT_EQ(s.endpoints[0], "https://" + app_config::update_host() + "/brimsen/update.json");
    EXPECT_EQ(s.pubkey, context.config.updater.pubkey);
    EXPECT_EQ(s.current_version.to_string(), context.config.version);
    EXPECT_TRUE(s.ca_file.empty());

    // All three variables set at once: the endpoint list shrinks to the single given URL, and the
    // CA file and install root take the given paths.
    s = core::update_settings_for(context, env_of({{"HALVEX_UPDATE_ENDPOINT", "https://127.0.0.1:5/u.json"},
                                                  {"HALVEX_UPDATE_CA_FILE", "/tmp/ca.pem"},
                                                  {"HALVEX_INSTALL_ROOT", "/tmp/install-root"}}));
    EXPECT_EQ(s.endpoints, (std::vector<std::string>{"https://127.0.0.1:5/u.json"}));
    EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(s.install.root, "/tmp/install-root");
    EXPECT_EQ(s.pubkey, context.config.updater.pubkey);  // the key has no seam
    // Empty values count as unset.
    s = core::update_settings_for(context, env_of({{"HALVEX_UPDATE_ENDPOINT", ""}, {"HALVEX_UPDATE_CA_FILE", ""}}));
    EXPECT_EQ(s.endpoints, context.config.updater.endpoints);
    EXPECT_TRUE(s.ca_file.empty());
}

TEST(UpdateTaskCommands, TheCompiledInKeyAndEndpointBuildAnUpdater) {
    auto s = core::update_settings_for(compiled_in_context(), env_of({}));
    // The build must succeed from compiled-in values alone, and the updater's host must match the
    // one the configured endpoint names.
    auto built = updater::Updater::build(s);
    ASSERT_TRUE(built.updater) << built.error;
    EXPECT_EQ(built.updater->host(), app_config::update_host());
}

TEST(UpdateTaskCommands, WithoutAnApplicationContextTheUpdaterCannotBeBuilt) {
    // FakeApp carries no application context, so both update commands fail with the same text; the
    // command name is streamed so a failure shows which one.
    test::FakeApp app;
    for (const char* command : {"check_app_update", "download_and_install_update"}) {
        auto r = test::call(command, json::object(), &app);
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.body, "Updater initialization error: the application context is not available") << command;
    }
}

}  // namespace
