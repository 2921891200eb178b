// The lighting module's status: the decision table, both flags' readers and writers, and the
// search for the OpenRGB executable, on a temporary tree.
#include "module_status/module_status_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>

#include <nlohmann/json.hpp>

#include "../platform/test_tree.hpp"
#include "module_status/module_flags.hpp"
#include "module_status/module_installed_memo.hpp"

using namespace halvex::module_status;
using halvex::test::read_text;
using halvex::test::TempTree;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One fake environment per case: its own temporary tree, the captured output lines and the
// variables the env lookup answers from. LOCALAPPDATA points into the tree, so the module folder
// lies at local/Halvex/modules/argb inside it.
struct StatusFixture {
    TempTree tree;
    std::vector<std::string> lines;
    std::map<std::string, std::string> vars;

    StatusFixture() { vars["LOCALAPPDATA"] = tree.path("local").string(); }

    // Every callback captures this, so an env must not outlive its fixture, and the lookup reads
    // vars when called, not when built. The registry is two JSON files, the user's hive first and
    // the machine's second, and the two system paths replace the default list.
    ModuleStatusEnv env() {
        ModuleStatusEnv e;
        e.places.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        e.places.program_dir = tree.path("app");
        e.places.system_files = {tree.path("usr/bin/openrgb"), tree.path("opt/OpenRGB/openrgb")};
        e.registry = {tree.path("hkcu/registry.json"), tree.path("hklm/registry.json")};
        e.settings_path = [this] { return tree.path("settings.json"); };
        e.out = [this](std::string_view l) { lines.emplace_back(l); };
        return e;
    }
    fs::path module_dir() const { return tree.path("local/Halvex/modules/argb"); }
    // In the module folder the executable comes with the record of a completed install.
    fs::path install_exe(const std::string& relative) const {
        // rfind with position 0 is a starts-with test: only executables under the module folder
        // get the completion record written beside them first.
        if (relative.rfind("local/Halvex/modules/argb/", 0) == 0)
            tree.write("local/Halvex/modules/argb/.install-complete", "sha256 test\n");
        return tree.write(relative, "#!/bin/sh\n");
    }
    // Each hive writer replaces the whole file with one key, Software\Halvex, holding the given
    // values.
    void hkcu(const json& values) const { tree.write("hkcu/registry.json", json{{"Software\\Halvex", values}}.dump()); }
    void hklm(const json& values) const { tree.write("hklm/registry.json", json{{"Software\\Halvex", values}}.dump()); }
    // Parses without exceptions: a text that is not JSON yields a discarded value instead of
    // throwing.
    json hive(const char* name) const {
        return json::parse(read_text(tree.path(std::string(name) + "/registry.json")), nullptr, false);
    }
};

}  // namespace

// The status goes out as one compact JSON line in a fixed member order. Absent optional texts
// become null, and the size prints in its shortest form, so 48.9f gives 48.9, 0.85f gives 0.85 and
// 1.0f gives 1.0.
TEST(ModuleStatus, SerialisedFormIsCompactWithNullsAndShortFloat) {
    ArgbModuleStatus s;
    s.install_type = "Fresh";
    s.package_size_mb = MODULE_PACKAGE_SIZE_MB;
    s.version = MODULE_VERSION;
    EXPECT_EQ(serialize_argb_module_status(s),
              R"({"installed":false,"install_type":"Fresh","module_path":null,"package_size_mb":48.9,"version":"1.0.0","is_corrupted":false,"error_message":null})");

    ArgbModuleStatus installed;
    installed.installed = true;
    installed.install_type = "managed";
    installed.module_path = "/home/u/.local/share/Halvex/modules/argb";
    installed.package_size_mb = 0.85f;
    installed.version = "0.5.9";
    EXPECT_EQ(serialize_argb_module_status(installed),
              R"({"installed":true,"install_type":"managed","module_path":"/home/u/.local/share/Halvex/modules/argb",)"
              R"("package_size_mb":0.85,"version":"0.5.9","is_corrupted":false,"error_message":null})");
    ArgbModuleStatus failed;
    failed.error_message = "files missing";
    failed.package_size_mb = 1.0f;
    EXPECT_EQ(serialize_argb_module_status(failed),
              R"({"installed":false,"install_type":"","module_path":null,"package_size_mb":1.0,"version":"",)"
              R"("is_corrupted":false,"error_message":"files missing"})");
}

// Flags x executable found: the status, the warning and what each flag holds afterwards.
TEST(ModuleStatus, DecisionTable) {
    // The inputs are the user hive's flag text, the settings flag and whether the executable
    // exists. The rest is what the check must answer and what each flag holds afterwards, where
    // nullopt means that file stays unwritten.
    struct Case {
        const char* name;
        std::optional<std::string> registry;  // HKCU's ARGB_MODULE_INSTALLED
        std::optional<bool> settings;
        bool exe;
        bool installed, corrupted, warned;
        std::optional<std::string> registry_after;
        std::optional<bool> settings_after;
    };
    // A found executable makes both flags true. No executable but a flag claiming one means
    // corrupted, one warning and both flags set to false. With no flags and nothing found, nothing
    // is written. The row with "TRUE" shows the registry text is read regardless of case.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, false, false, false, false, std::nullopt, std::nullopt},
        {"both false, no file", "false", false, false, false, false, false, "false", false},
        {"found, no flags", std::nullopt, std::nullopt, true, true, false, false, "true", true},
        {"found, registry only", "true", std::nullopt, true, true, false, false, "true", true},
        {"found, settings only", std::nullopt, true, true, true, false, false, "true", true},
        {"found, both true", "true", true, true, true, false, false, "true", true},
        {"missing, registry true", "TRUE", std::nullopt, false, false, true, true, "false", false},
        {"missing, settings true", "false", true, false, false, true, true, "false", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusFixture f;
        // The user hive carries an install type as well, which the status must hand back
        // unchanged.
        if (c.registry) f.hkcu({{"ARGB_MODULE_INSTALLED", *c.registry}, {"INSTALL_TYPE", "InAppDownload"}});
        // An unrelated member goes in beside the flag so the rewrite can be seen to keep it.
        if (c.settings) f.tree.write("settings.json", json{{"theme", "cyan"}, {"argb_module_installed", *c.settings}}.dump());
        fs::path exe;
        // Two levels below the module folder, in a folder whose name contains a space.
        if (c.exe) exe = f.install_exe("local/Halvex/modules/argb/OpenRGB 1.0/openrgb");

        auto status = check_argb_module_status(f.env());
        EXPECT_EQ(status.installed, c.installed);
        EXPECT_EQ(status.is_corrupted, c.corrupted);
        EXPECT_EQ(status.module_path, c.exe ? std::optional<std::string>(exe.string()) : std::nullopt);
        EXPECT_EQ(status.error_message, c.corrupted ? std::optional<std::string>(MODULE_CORRUPTED_TEXT) : std::nullopt);
        EXPECT_EQ(status.install_type, c.registry ? "InAppDownload" : "Fresh");
        EXPECT_EQ(status.version, "1.0.0");
        EXPECT_FLOAT_EQ(status.package_size_mb, 48.9f);
        EXPECT_EQ(f.lines, c.warned ? std::vector<std::string>{MODULE_FILES_MISSING_WARNING} : std::vector<std::string>{});

        auto reg = f.hive("hkcu");
        if (c.registry_after) {
            EXPECT_EQ(reg["Software\\Halvex"]["ARGB_MODULE_INSTALLED"], *c.registry_after);
            // A rewritten hive keeps its install type; one written from nothing gets Fresh.
            EXPECT_EQ(reg["Software\\Halvex"]["INSTALL_TYPE"], c.registry ? "InAppDownload" : "Fresh");
        } else {
            EXPECT_FALSE(fs::exists(f.tree.path("hkcu/registry.json")));
        }
        EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), c.settings_after);
        if (c.settings) {
            EXPECT_EQ(json::parse(read_text(f.tree.path("settings.json")))["theme"], "cyan");
        }
    }
}

// The first check flips both flags to false, so the second finds nothing claiming an install: not
// installed, no error and no second warning.
TEST(ModuleStatus, CorruptionIsReportedOnceThenPlainNotInstalled) {
    StatusFixture f;
    f.tree.write("settings.json", R"({"argb_module_installed": true})");
    auto first = check_argb_module_status(f.env());
    EXPECT_TRUE(first.is_corrupted);
    auto second = check_argb_module_status(f.env());
    EXPECT_FALSE(second.is_corrupted);
    EXPECT_FALSE(second.installed);
    EXPECT_EQ(second.error_message, std::nullopt);
    EXPECT_EQ(f.lines.size(), 1u);
}

// An OpenRGB executable the system cannot start (the installer of an earlier version took a
// text file for one) is no installed module: the search passes over it, a later place's that
// can start still counts, and the status says what is wrong with it for as long as it lies
// there, also once the flags are false.
TEST(ModuleStatus, AnOpenRgbTheSystemCannotStartIsPassedOverAndTheStatusSaysWhy) {
    StatusFixture f;
    f.tree.write("settings.json", R"({"argb_module_installed": true})");
    // Written as a script first so the completion record exists, then overwritten with text that
    // has no "#!" line.
    const fs::path text = f.install_exe("local/Halvex/modules/argb/openrgb");
    f.tree.write("local/Halvex/modules/argb/openrgb", "OpenRGB 1.0 for Windows, renamed\n");
    const std::string why = unstartable_module_text(text, "is neither a program for this machine nor a script with a "
                                                          "\"#!\" line");
    // Unlike a missing executable, an unstartable one keeps the status corrupted on every check
    // while the file lies there, even though the flags went false on the first check.
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        auto status = check_argb_module_status(f.env());
        EXPECT_FALSE(status.installed);
        EXPECT_EQ(status.module_path, std::nullopt);
        EXPECT_TRUE(status.is_corrupted);
        EXPECT_EQ(status.error_message, why);
        EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), false);
    }
    EXPECT_EQ(f.lines, std::vector<std::string>{MODULE_FILES_MISSING_WARNING});  // the flip, once
    EXPECT_NE(why.find(text.string()), std::string::npos);

    // A script whose interpreter is missing is passed over too; a system-wide OpenRGB then counts.
    f.tree.write("local/Halvex/modules/argb/openrgb", "#!/no/such/sh\n");
    // The first of the fixture's system paths.
    auto system = f.install_exe("usr/bin/openrgb");
    auto status = check_argb_module_status(f.env());
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.module_path, system.string());
    EXPECT_FALSE(status.is_corrupted);
    EXPECT_EQ(status.error_message, std::nullopt);
    // The plain search reports the module folder's script it skipped, with its reason, alongside
    // what it found.
    const auto search = search_openrgb_exe(f.env().places);
    ASSERT_TRUE(search.passed_over);
    EXPECT_EQ(search.passed_over->path, text);
    EXPECT_EQ(search.passed_over->reason, "names the interpreter /no/such/sh in its \"#!\" line, which does not exist");
}

// Only "true" in any case, or "1", reads as installed. Trailing NULs are dropped but spaces are
// not trimmed, so "true " and " 1" read as false. A non-text value counts as missing, and an empty
// text leaves the decision to the machine hive.
TEST(ModuleStatus, RegistryTextsReadAsTheFlagSays) {
    struct Case {
        json hkcu;  // the value, or null for none
        json hklm;
        std::optional<bool> installed;
    };
    const std::vector<Case> cases = {
        {"TRUE", nullptr, true},
        {"True", nullptr, true},
        {"1", nullptr, true},
        {std::string("true\0\0", 6), nullptr, true},  // trailing NULs dropped
        {"yes", nullptr, false},
        {"0", nullptr, false},
        {"true ", nullptr, false},
        {" 1", nullptr, false},
        {1, nullptr, std::nullopt},       // a word value counts as missing
        {true, nullptr, std::nullopt},
        {"", "true", true},               // an empty value does not decide: the machine's does
        {1, "TRUE", true},
        {"false", "true", false},         // the user's decides first
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hkcu.dump() + " / " + c.hklm.dump());
        StatusFixture f;
        if (!c.hkcu.is_null()) f.hkcu({{"ARGB_MODULE_INSTALLED", c.hkcu}});
        if (!c.hklm.is_null()) f.hklm({{"ARGB_MODULE_INSTALLED", c.hklm}, {"INSTALL_TYPE", "Machine"}});
        auto flags = read_module_registry_flags(f.env().registry);
        EXPECT_EQ(flags.installed, c.installed);
        // The machine hive's INSTALL_TYPE wins when it exists and the user hive holds no non-empty
        // text. For {1, "TRUE"} the number is ignored and Machine comes back; for {"false",
        // "true"} the user's text decides and Fresh stays.
        const bool hklm_decides = !c.hklm.is_null() && !(c.hkcu.is_string() && !c.hkcu.get<std::string>().empty());
        EXPECT_EQ(flags.install_type, hklm_decides ? "Machine" : "Fresh");
    }
}

TEST(ModuleStatus, DamagedRegistryFilesReadAsAbsent) {
    // Empty text, not JSON, an array, 300 levels of nested arrays and a key whose value is a
    // string instead of an object each read as no flag rather than as an error.
    for (const std::string& text : std::vector<std::string>{"", "not json", "[1,2]", std::string(300, '[') + std::string(300, ']'),
                                   R"({"Software\\Halvex": "flat"})"}) {
        StatusFixture f;
        f.tree.write("hkcu/registry.json", text);
        EXPECT_EQ(read_module_registry_flags(f.env().registry).installed, std::nullopt) << text;
    }
}

TEST(ModuleStatus, RegistryWriteKeepsOtherValuesAndSurvivesAnUnwritableMachineHive) {
    StatusFixture f;
    f.tree.write("hkcu/registry.json", R"({"Software\\Halvex": {"Other": "kept"}, "Software\\Else": {"X": 5}})");
    // A regular file named blocker stands where the machine hive's folder would have to be
    // created, so that write cannot succeed. The user hive must still be written, with the two
    // flags merged into its existing key and the other key left as it was.
    f.tree.write("blocker", "a file where a folder should be");
    auto files = f.env().registry;
    files.local_machine = f.tree.path("blocker/halvex/registry.json");
    write_module_registry_flags(files, true, "InAppDownload");
    auto reg = f.hive("hkcu");
    EXPECT_EQ(reg["Software\\Halvex"], json({{"Other", "kept"}, {"ARGB_MODULE_INSTALLED", "true"}, {"INSTALL_TYPE", "InAppDownload"}}));
    EXPECT_EQ(reg["Software\\Else"]["X"], 5);
}

// Only a JSON boolean under argb_module_installed counts. A string or a number, another member, a
// top-level array, broken JSON and a missing file all give nullopt.
TEST(ModuleStatus, SettingsFlagReadsOnlyABooleanMember) {
    const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
        {R"({"argb_module_installed": true})", true},   {R"({"argb_module_installed": false})", false},
        {R"({"argb_module_installed": "true"})", {}},   {R"({"argb_module_installed": 1})", {}},
        {R"({"theme": "cyan"})", {}},                   {R"([true])", {}},
        {"{broken", {}},
    };
    for (const auto& [text, expected] : cases) {
        StatusFixture f;
        f.tree.write("settings.json", text);
        EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), expected) << text;
    }
    StatusFixture f;
    EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), std::nullopt);
}

// The write rewrites the file with two-space indentation, members sorted by name at every level
// and no final newline, replacing a non-boolean flag. A top-level array is only re-indented and
// gets no flag. A missing file or broken JSON gives a new object holding just the flag.
TEST(ModuleStatus, SettingsFlagWriteKeepsMembersSortedPrettyWithoutFinalNewline) {
    StatusFixture f;
    const auto path = f.tree.path("settings.json");
    f.tree.write("settings.json", R"({"theme":"cyan","poll_rate":500,"argb_module_installed":"yes","nested":{"b":1,"a":2}})");
    write_module_settings_flag(path, true);
    EXPECT_EQ(read_text(path),
              "{\n  \"argb_module_installed\": true,\n  \"nested\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n"
              "  \"poll_rate\": 500,\n  \"theme\": \"cyan\"\n}");

    f.tree.write("settings.json", "[1,   2]");
    write_module_settings_flag(path, true);
    EXPECT_EQ(read_text(path), "[\n  1,\n  2\n]");

    fs::remove(path);
    write_module_settings_flag(path, false);
    EXPECT_EQ(read_text(path), "{\n  \"argb_module_installed\": false\n}");

    f.tree.write("settings.json", "{not json");
    write_module_settings_flag(path, true);
    EXPECT_EQ(read_text(path), "{\n  \"argb_module_installed\": true\n}");
}

// An executable four levels below the folder is out of reach, one three levels below is found, and
// one in the folder itself wins over it. Starting at 4 finds nothing, not even in the folder
// itself, and a folder that does not exist gives nullopt.
TEST(ModuleStatus, SearchGoesThreeLevelsDeepAndPrefersTheFolderItself) {
    StatusFixture f;
    const auto dir = f.module_dir();
    f.install_exe("local/Halvex/modules/argb/a/b/c/d/openrgb");  // four levels below: not found
    EXPECT_EQ(find_openrgb_exe_in(dir, 0), std::nullopt);
    auto three = f.install_exe("local/Halvex/modules/argb/x/y/z/openrgb");
    EXPECT_EQ(find_openrgb_exe_in(dir, 0), three);
    auto own = f.install_exe("local/Halvex/modules/argb/openrgb");
    EXPECT_EQ(find_openrgb_exe_in(dir, 0), own);
    EXPECT_EQ(find_openrgb_exe_in(dir, 4), std::nullopt);
    EXPECT_EQ(find_openrgb_exe_in(f.tree.path("no/such/folder"), 0), std::nullopt);
}

// Each place installed here outranks every one installed before it. Preference therefore runs: the
// module folder, app/bin/openrgb, app/resources/bin/openrgb, LOCALAPPDATA's Halvex/openrgb, then
// the system paths.
TEST(ModuleStatus, SearchOrderOfThePlaces) {
    StatusFixture f;
    EXPECT_EQ(find_openrgb_exe(f.env().places), std::nullopt);
    auto system = f.install_exe("opt/OpenRGB/openrgb");
    EXPECT_EQ(find_openrgb_exe(f.env().places), system);
    auto local = f.install_exe("local/Halvex/openrgb/openrgb");
    EXPECT_EQ(find_openrgb_exe(f.env().places), local);
    auto beside = f.install_exe("app/resources/bin/openrgb/openrgb");
    EXPECT_EQ(find_openrgb_exe(f.env().places), beside);
    auto earlier_beside = f.install_exe("app/bin/openrgb/openrgb");
    EXPECT_EQ(find_openrgb_exe(f.env().places), earlier_beside);
    auto module = f.install_exe("local/Halvex/modules/argb/openrgb");
    EXPECT_EQ(find_openrgb_exe(f.env().places), module);
}

// The module folder without the installer's record (placed by hand, or by an earlier
// installer): what it holds and what lies beside it decide whether it counts.
TEST(ModuleStatus, AModuleFolderWithoutTheRecordCountsWhenRunnableAndNoInstallStoppedHalfWay) {
    // Without .install-complete the folder counts only when openrgb is a non-empty file with
    // execute permission within three levels, and neither .argb.staging nor .argb.previous lies
    // beside the folder. With the record, those neighbours do not matter.
    struct Case {
        const char* what;
        std::function<void(const StatusFixture&)> make;
        bool installed;
    };
    const auto exe = [](const StatusFixture& f, const std::string& relative, const std::string& body,
                        fs::perms perms) {
        auto p = f.tree.write("local/Halvex/modules/argb/" + relative, body);
        fs::permissions(p, perms, fs::perm_options::replace);
    };
    // Owner read, write and execute plus group read and execute, replacing whatever permissions
    // the write left.
    const auto runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const Case cases[] = {
        {"runnable, in the folder", [&](const StatusFixture& f) { exe(f, "openrgb", "#!/bin/sh\n", runnable); }, true},
        {"runnable, three levels down",
         [&](const StatusFixture& f) { exe(f, "OpenRGB/x/bin/openrgb", "#!/bin/sh\n", runnable); }, true},
        {"not executable", [&](const StatusFixture& f) { exe(f, "openrgb", "#!/bin/sh\n", fs::perms::owner_read); }, false},
        {"empty", [&](const StatusFixture& f) { exe(f, "openrgb", "", runnable); }, false},
        {"a folder by that name",
         [&](const StatusFixture& f) { fs::create_directories(f.module_dir() / "openrgb" / "inside"); }, false},
        {"runnable, a staging folder beside it",
         [&](const StatusFixture& f) {
             exe(f, "openrgb", "#!/bin/sh\n", runnable);
             f.tree.write("local/Halvex/modules/.argb.staging/openrgb", "half");
         },
         false},
        {"runnable, a set-aside folder beside it",
         [&](const StatusFixture& f) {
             exe(f, "openrgb", "#!/bin/sh\n", runnable);
             fs::create_directories(f.tree.path("local/Halvex/modules/.argb.previous"));
         },
         false},
        {"the record: an install of ours completed, whatever lies beside",
         [&](const StatusFixture& f) {
             exe(f, "openrgb", "#!/bin/sh\n", runnable);
             f.tree.write("local/Halvex/modules/argb/.install-complete", "sha256 test\n");
             f.tree.write("local/Halvex/modules/.argb.staging/openrgb", "next install");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatusFixture f;
        c.make(f);
        auto status = check_argb_module_status(f.env());
        EXPECT_EQ(status.installed, c.installed);
        // An install that counts is also recorded in the settings flag.
        if (c.installed) {
            EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), true);
        }
    }
}

// No flag existed, so both hives are created with install type Fresh, and the settings file is
// created holding only the flag.
TEST(ModuleStatus, SystemInstallationMakesTheModuleInstalledAndWritesBothFlags) {
    StatusFixture f;
    auto system = f.install_exe("usr/bin/openrgb");
    auto status = check_argb_module_status(f.env());
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.module_path, system.string());
    EXPECT_EQ(f.hive("hkcu")["Software\\Halvex"], json({{"ARGB_MODULE_INSTALLED", "true"}, {"INSTALL_TYPE", "Fresh"}}));
    EXPECT_EQ(f.hive("hklm")["Software\\Halvex"], json({{"ARGB_MODULE_INSTALLED", "true"}, {"INSTALL_TYPE", "Fresh"}}));
    EXPECT_EQ(read_text(f.tree.path("settings.json")), "{\n  \"argb_module_installed\": true\n}");
}

// The installer copies the module, then records it. A status check that read the flags before
// that record must not write its older reading over it: the record lands last, whole.
TEST(ModuleStatus, TheInstallersRecordIsNeverOverwrittenByACheckThatReadBeforeIt) {
    StatusFixture f;
    f.install_exe("local/Halvex/modules/argb/openrgb");
    auto env = f.env();
    std::future<void> record;
    const auto settings = f.tree.path("settings.json");
    // The check calls settings_path after its registry read. On the first call this starts the
    // installer's record on another thread and gives it up to 300 ms before the check goes on. The
    // wait's result is ignored: the record must end up whole whether it finished first or not.
    env.settings_path = [&] {
        // The check has read the registry (nothing installed); the installer records now.
        if (!record.valid()) {
            record = std::async(std::launch::async, [&] { record_module_installed(env.registry, settings, "InAppDownload"); });
            (void)record.wait_for(std::chrono::milliseconds(300));
        }
        return settings;
    };
    auto status = check_argb_module_status(env);
    // Waits for the record before any flag is read, so the checks below see its final state.
    record.get();
    EXPECT_TRUE(status.installed);
    for (const char* hive : {"hkcu", "hklm"}) {
        EXPECT_EQ(f.hive(hive)["Software\\Halvex"], json({{"ARGB_MODULE_INSTALLED", "true"}, {"INSTALL_TYPE", "InAppDownload"}}))
            << hive;
    }
    EXPECT_EQ(read_module_settings_flag(settings), true);
    // A fresh check reads the recorded install type back from the registry.
    EXPECT_EQ(check_argb_module_status(f.env()).install_type, "InAppDownload");
}

TEST(ModuleStatus, WithoutLocalAppDataTheModuleFolderIsRelative) {
    StatusFixture f;
    f.vars.clear();  // no LOCALAPPDATA, XDG_DATA_HOME or HOME
    // With none of the variables set, the module folder falls back to a path relative to the
    // working directory.
    EXPECT_EQ(argb_module_dir(f.env().places), fs::path("modules/argb"));
    f.vars["XDG_DATA_HOME"] = "/x/data";
    EXPECT_EQ(argb_module_dir(f.env().places), fs::path("/x/data/Halvex/modules/argb"));
    // LOCALAPPDATA outranks XDG_DATA_HOME when both are set.
    f.vars["LOCALAPPDATA"] = "/y/local";
    EXPECT_EQ(argb_module_dir(f.env().places), fs::path("/y/local/Halvex/modules/argb"));
}

TEST(ModuleStatus, SystemPathsAreInjectable) {
    // Builds an env lookup that answers only HALVEX_OPENRGB_SYSTEM_PATHS, with the given value.
    auto lookup = [](std::optional<std::string> v) {
        return [v](const std::string& name) { return name == "HALVEX_OPENRGB_SYSTEM_PATHS" ? v : std::nullopt; };
    };
    EXPECT_EQ(default_openrgb_system_files(lookup(std::nullopt)),
              (std::vector<fs::path>{"/usr/bin/openrgb", "/usr/local/bin/openrgb", "/opt/OpenRGB/openrgb"}));
    // Set but empty means no system paths at all, not the defaults.
    EXPECT_EQ(default_openrgb_system_files(lookup("")), std::vector<fs::path>{});
    // The list splits at colons, and the empty entry between the two colons is dropped.
    EXPECT_EQ(default_openrgb_system_files(lookup("/a/openrgb::/b/openrgb")),
              (std::vector<fs::path>{"/a/openrgb", "/b/openrgb"}));
}

// The kept answer for the per-cycle callers: a full check only after a change where the check
// looks (or every kModuleRecheckCalls calls), with the plain check's answer, flags and warning.
TEST(ModuleInstalledMemo, CheckedAgainOnlyWhenAPlaceCanHaveChanged) {
    StatusFixture f;
    // checks() counts full checks; between them memo.installed() hands back the kept answer.
    ModuleInstalledMemo memo(f.env());
    auto calls = [&](int n) {
        bool last = false;
        for (int i = 0; i < n; ++i) last = memo.installed();
        return last;
    };
    EXPECT_FALSE(calls(10));
    EXPECT_EQ(memo.checks(), 1u);

    // The module folder appears (no executable yet): checked once, then kept again.
    fs::create_directories(f.module_dir() / "x" / "y");
    EXPECT_FALSE(calls(10));
    // Creating the folders counts as one change: a single extra check, after which the answer is
    // kept again.
    EXPECT_EQ(memo.checks(), 2u);

    // An executable three levels down: found at the next call. The check then writes both
    // flags, which is a change of its own: one more check, after which nothing moves.
    const auto exe = f.install_exe("local/Halvex/modules/argb/x/y/openrgb");
    EXPECT_TRUE(memo.installed());
    EXPECT_EQ(memo.checks(), 3u);
    EXPECT_TRUE(calls(10));
    EXPECT_EQ(memo.checks(), 4u);
    EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), true);

    // Removed behind the flags' back: the next call sees it, warns once and flips both flags.
    fs::remove(exe);
    EXPECT_FALSE(calls(10));
    // The full check warns exactly as check_argb_module_status does and flips the settings flag
    // back to false.
    EXPECT_EQ(f.lines, std::vector<std::string>{MODULE_FILES_MISSING_WARNING});
    EXPECT_EQ(read_module_settings_flag(f.tree.path("settings.json")), false);

    // A flag written by someone else is a change too (here: claiming an install that is not there).
    const auto before = memo.checks();
    // Replaces the user hive with one claiming an install; with no executable there, the check
    // warns a second time.
    f.hkcu({{"ARGB_MODULE_INSTALLED", "true"}});
    EXPECT_FALSE(memo.installed());
    EXPECT_EQ(memo.checks(), before + 1);
    EXPECT_EQ(f.lines.size(), 2u);

    // A system installation, whose folder did not exist at all.
    f.install_exe("opt/OpenRGB/openrgb");
    // The new system folder lies below a watched ancestor, so its appearance counts as a change,
    // and three calls are enough to report it.
    EXPECT_TRUE(calls(3));
}

TEST(ModuleInstalledMemo, CheckedAgainEveryRecheckPeriodWithoutAChange) {
    StatusFixture f;
    ModuleInstalledMemo memo(f.env());
    memo.installed();
    // The first call always checks. The next kModuleRecheckCalls - 1 calls use the kept answer,
    // and the call after them, kModuleRecheckCalls + 1 in all, checks again.
    for (unsigned i = 1; i < kModuleRecheckCalls; ++i) memo.installed();
    EXPECT_EQ(memo.checks(), 1u);
    memo.installed();
    EXPECT_EQ(memo.checks(), 2u);
}

TEST(ModuleInstalledMemo, WatchedFoldersGoAsDeepAsTheSearch) {
    StatusFixture f;
    // A folder four levels deep inside the module folder; only the first three levels lie within
    // the search.
    fs::create_directories(f.module_dir() / "a" / "b" / "c" / "d");
    const auto folders = module_check_folders(f.env());
    auto watched = [&](const fs::path& p) { return std::find(folders.begin(), folders.end(), p) != folders.end(); };
    EXPECT_TRUE(watched(f.module_dir()));
    EXPECT_TRUE(watched(f.module_dir() / "a" / "b" / "c"));
    EXPECT_FALSE(watched(f.module_dir() / "a" / "b" / "c" / "d"));  // the search does not look in there
    // The module folder's parent is watched too; it is where the staging and set-aside folders
    // appear.
    EXPECT_TRUE(watched(f.module_dir().parent_path()));
    // Places that are not there are watched through the nearest folder above them that is.
    EXPECT_TRUE(watched(f.tree.root()));
    // The system path's folder does not exist, so it is not watched itself; the tree root, its
    // nearest existing ancestor, covers it.
    EXPECT_FALSE(watched(f.tree.path("opt/OpenRGB")));
}
