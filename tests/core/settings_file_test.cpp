#include "settings_file/settings_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "command_test_support.hpp"

using halvex::settings_file::load_app_settings;
using halvex::settings_file::save_app_settings;
using halvex::settings_file::settings_path;
using halvex::settings_file::SettingsPathInputs;
using halvex::test::read_file;
using halvex::test::TempDir;
using halvex::test::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

extern char** environ;

TEST(SettingsFile, SavesThePageObjectInTheExactWrittenForm) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    ASSERT_FALSE(save_app_settings(path, json::parse(R"({"theme":"cyan","poll_rate":500})")).has_value());
    EXPECT_EQ(read_file(path), "{\n  \"poll_rate\": 500,\n  \"theme\": \"cyan\"\n}");
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value.dump(), R"({"poll_rate":500,"theme":"cyan"})");
}

TEST(SettingsFile, WrittenFormOfOtherValues) {
    struct Case {
        const char* in;
        const char* text;
    };
    for (const Case& c : {
             Case{"null", "null"},
             Case{"{}", "{}"},
             Case{"[]", "[]"},
             Case{R"("just text")", R"("just text")"},
             Case{"[1,[],{}]", "[\n  1,\n  [],\n  {}\n]"},
             Case{R"({"b":{"z":1,"a":[true,null]},"a":2.5,"c":"é"})",
                  "{\n  \"a\": 2.5,\n  \"b\": {\n    \"a\": [\n      true,\n      null\n    ],\n    \"z\": 1\n  },\n"
                  "  \"c\": \"é\"\n}"},
         }) {
        TempDir tmp;
        auto path = tmp.path() / "settings.json";
        ASSERT_FALSE(save_app_settings(path, json::parse(c.in)).has_value()) << c.in;
        EXPECT_EQ(read_file(path), c.text) << c.in;
        auto loaded = load_app_settings(path);
        ASSERT_TRUE(loaded.ok) << c.in;
        EXPECT_EQ(loaded.value, json::parse(c.in)) << c.in;
    }
}

TEST(SettingsFile, SaveDropsMembersThePageDidNotSend) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    write_file(path, R"({"argb_module_installed": true, "theme": "violet"})");
    ASSERT_FALSE(save_app_settings(path, {{"theme", "cyan"}, {"poll_rate", 1000}}).has_value());
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.value.contains("argb_module_installed"));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, MissingFileLoadsAsEmptyObjectAndCreatesNothing) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, json::object());
    EXPECT_FALSE(fs::exists(path));
}

TEST(SettingsFile, BadFilesAnswerAnErrorAndStayAsTheyAre) {
    struct Case {
        const char* name;
        std::string content;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"spaces", "    ", "parse error"},
        {"cut short", "{\"theme\":", "parse error"},
        {"not utf-8", "{\"theme\":\"\xff\xfe\"}", "stream did not contain valid UTF-8"},
        {"overlong utf-8", "{\"theme\":\"\xc0\xaf\"}", "stream did not contain valid UTF-8"},
        {"huge", "[" + std::string(halvex::settings_file::MAX_SETTINGS_FILE_BYTES, ' ') + "]", "too large"},
        {"deep", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto path = tmp.path() / "settings.json";
        write_file(path, c.content);
        struct stat before {};
        ::stat(path.c_str(), &before);
        auto loaded = load_app_settings(path);
        EXPECT_FALSE(loaded.ok) << c.name;
        EXPECT_NE(loaded.error.find(c.error_part), std::string::npos) << c.name << ": " << loaded.error;
        EXPECT_EQ(read_file(path), c.content) << c.name;
        struct stat after {};
        ::stat(path.c_str(), &after);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << c.name;
        EXPECT_EQ(before.st_ino, after.st_ino) << c.name;
    }
}

TEST(SettingsFile, WriteFailureAnswersTheSystemText) {
    TempDir tmp;
    auto err = save_app_settings(tmp.path() / "missing-folder" / "settings.json", json::object());
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, "No such file or directory");
    auto dir_as_file = tmp.path() / "settings.json";
    fs::create_directory(dir_as_file);
    EXPECT_TRUE(save_app_settings(dir_as_file, json::object()).has_value());
    EXPECT_FALSE(load_app_settings(dir_as_file).ok);
}

TEST(SettingsFile, PathRules) {
    TempDir tmp;
    // A copy beside a portable program is used when it exists.
    auto portable = tmp.path() / "Tools" / "Halvex";
    fs::create_directories(portable);
    auto appdata = tmp.path() / "AppData";
    SettingsPathInputs in{portable, appdata};
    EXPECT_EQ(settings_path(in), appdata / "Halvex" / "settings.json");
    EXPECT_TRUE(fs::is_directory(appdata / "Halvex"));
    write_file(portable / "settings.json", "{}");
    EXPECT_EQ(settings_path(in), portable / "settings.json");

    // Beside an installed program it is ignored.
    auto installed = tmp.path() / "C" / "PROGRAM FILES (x86)" / "Halvex";
    fs::create_directories(installed);
    write_file(installed / "settings.json", "{}");
    EXPECT_EQ(settings_path({installed, appdata}), appdata / "Halvex" / "settings.json");

    // No program folder: the configuration folder; neither: the current folder.
    EXPECT_EQ(settings_path({std::nullopt, appdata}), appdata / "Halvex" / "settings.json");
    EXPECT_EQ(settings_path({std::nullopt, std::nullopt}), fs::path("settings.json"));

    for (const char* p : {"/usr/bin", "/usr/local/lib/halvex", "/opt/halvex", "/home/u/Program Files/x"}) {
        EXPECT_TRUE(halvex::settings_file::is_installed_location(p)) << p;
    }
    for (const char* p : {"/home/u/halvex/build", "/usr", "/srv/opt/halvex", "/tmp/usr/bin"}) {
        EXPECT_FALSE(halvex::settings_file::is_installed_location(p)) << p;
    }
}

TEST(SettingsFile, ProcessInputsFollowAppdata) {
    TempDir tmp;
    halvex::test::ScopedEnv appdata("APPDATA", tmp.path().string());
    auto in = halvex::settings_file::settings_path_inputs();
    ASSERT_TRUE(in.appdata.has_value());
    EXPECT_EQ(*in.appdata, tmp.path());
    ASSERT_TRUE(in.program_dir.has_value());
    EXPECT_TRUE(fs::exists(*in.program_dir / "halvex_tests"));
}

TEST(SettingsFile, CommandsThroughTheDispatcher) {
    TempDir tmp;
    halvex::test::ScopedEnv appdata("APPDATA", tmp.path().string());
    auto r = halvex::test::call("load_app_settings", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Halvex"));

    r = halvex::test::call("save_app_settings", {{"settings", {{"theme", "cyan"}, {"poll_rate", 500}}}, {"extra", 1}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(read_file(tmp.path() / "Halvex" / "settings.json"), "{\n  \"poll_rate\": 500,\n  \"theme\": \"cyan\"\n}");
    EXPECT_EQ(halvex::test::call("load_app_settings", json::object()).body, R"({"poll_rate":500,"theme":"cyan"})");

    EXPECT_EQ(halvex::test::call("save_app_settings", {{"settings", nullptr}}).body, "null");
    EXPECT_EQ(read_file(tmp.path() / "Halvex" / "settings.json"), "null");
    EXPECT_EQ(halvex::test::call("load_app_settings", json::object()).body, "null");

    write_file(tmp.path() / "Halvex" / "settings.json", "{\"theme\":");
    r = halvex::test::call("load_app_settings", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.body.find("parse error"), std::string::npos) << r.body;
}

TEST(SettingsFile, ConcurrentWritersNeverMixTheirFiles) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            json big = {{"writer", w}, {"filler", std::string(20000, static_cast<char>('a' + w))}};
            for (int i = 0; i < 25; ++i) save_app_settings(path, big);
        });
    }
    for (auto& t : writers) t.join();
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    int w = loaded.value["writer"].get<int>();
    EXPECT_EQ(loaded.value["filler"], std::string(20000, static_cast<char>('a' + w)));
}

// A member writer holding the lock across its read-modify-write keeps a page save out.
TEST(SettingsFile, ReadModifyWriteUnderTheSharedLock) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    ASSERT_FALSE(save_app_settings(path, {{"theme", "cyan"}}).has_value());
    std::thread saver;
    {
        auto lock = halvex::settings_file::lock_settings_file();
        saver = std::thread([&] { save_app_settings(path, {{"theme", "violet"}, {"poll_rate", 500}}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto current = load_app_settings(path);
        ASSERT_TRUE(current.ok);
        EXPECT_EQ(current.value, json({{"theme", "cyan"}}));  // the save waits for the lock
        current.value["argb_module_installed"] = true;
        EXPECT_FALSE(halvex::settings_file::write_settings_file(lock, path, current.value).has_value());
    }
    saver.join();
    EXPECT_EQ(read_file(path), "{\n  \"poll_rate\": 500,\n  \"theme\": \"violet\"\n}");

    std::unique_lock<std::mutex> not_held;
    EXPECT_TRUE(halvex::settings_file::write_settings_file(not_held, path, json::object()).has_value());
}

// A process killed while it saves again and again never leaves a file that fails to load.
TEST(SettingsFile, KillDuringSaveLoopLeavesAParsableFile) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    const std::string peer = std::string(HALVEX_PEERS_DIR) + "/settings_save_loop";
    for (int round = 0; round < 10; ++round) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char* argv[] = {const_cast<char*>(peer.c_str()), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char buf[16];
        ASSERT_GT(::read(out[0], buf, sizeof buf), 0);  // the first save is done
        ::close(out[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 7));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own";

        auto loaded = load_app_settings(path);
        ASSERT_TRUE(loaded.ok) << "round " << round << ": " << loaded.error;
        EXPECT_EQ(loaded.value["theme"], "cyan");
        EXPECT_EQ(loaded.value["history"].size(), 4000u);
    }
}

TEST(SettingsFile, LinkAndSpecialFiles) {
    TempDir tmp;
    auto real = tmp.path() / "dotfiles-settings.json";
    auto link = tmp.path() / "settings.json";
    write_file(real, "{}");
    fs::create_symlink(real, link);
    ASSERT_FALSE(save_app_settings(link, {{"theme", "cyan"}}).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "{\n  \"theme\": \"cyan\"\n}");

    // A FIFO in the file's place is refused at once instead of waiting for a writer.
    auto fifo = tmp.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto loaded = load_app_settings(fifo);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, "settings file is not a regular file");
}
