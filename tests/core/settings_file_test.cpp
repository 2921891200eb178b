/*
 * Tests the settings file as load_app_settings and save_app_settings write and read it. The
 * written form is two-space indented with sorted keys, and a save replaces the whole value. A load
 * refuses bad content with an error and leaves the file as it is, and a later save first renames
 * such a file aside as settings.json.rejected-*. Further tests cover choosing the file's path, the
 * dispatcher commands, writers serialised by lock_settings_file, files surviving a killed writer,
 * the 256-level and 4194304-byte limits on saves, and the clearing of temporary files that dead
 * writers left behind.
 */
#include "settings_file/settings_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <thread>

#include "command_test_support.hpp"
#include "module_status/module_flags.hpp"

using halvex::settings_file::load_app_settings;
using halvex::settings_file::save_app_settings;
using halvex::settings_file::settings_path;
using halvex::settings_file::SettingsPathInputs;
using halvex::test::read_file;
using halvex::test::TempDir;
using halvex::test::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

// posix_spawn below passes this process's environment to its children.
extern char** environ;

TEST(SettingsFile, SavesThePageObjectInTheExactWrittenForm) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    ASSERT_FALSE(save_app_settings(path, json::parse(R"({"theme":"cyan","poll_rate":500})")).has_value());
    // Keys come out sorted, with two-space indents and no trailing newline. The loaded value dumps
    // compactly in the same key order.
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
             // Scalars and empty containers stay on one line, while non-empty containers put each
             // element on its own line. Keys are sorted at every level, and non-ASCII text is
             // written as is, not as escapes.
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
    // The save writes only what it is given, so the stored argb_module_installed is gone
    // afterwards: no merge takes place.
    ASSERT_FALSE(save_app_settings(path, {{"theme", "cyan"}, {"poll_rate", 1000}}).has_value());
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.value.contains("argb_module_installed"));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// A missing file counts as an empty object, not an error.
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
    // "huge" is the limit in spaces plus two brackets, so just over MAX_SETTINGS_FILE_BYTES. The
    // NUL case is valid JSON followed by a NUL byte, so the NUL check, not the parser, has to
    // reject it.
    const std::vector<Case> cases = {
        {"spaces", "    ", "parse error"},
        {"cut short", "{\"theme\":", "parse error"},
        {"not utf-8", "{\"theme\":\"\xff\xfe\"}", "stream did not contain valid UTF-8"},
        {"overlong utf-8", "{\"theme\":\"\xc0\xaf\"}", "stream did not contain valid UTF-8"},
        {"huge", "[" + std::string(halvex::settings_file::MAX_SETTINGS_FILE_BYTES, ' ') + "]", "too large"},
        {"deep", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
        {"NUL then junk", std::string("{\"theme\":\"dark\"}") + '\0' + "{{{{ not json", "holds a NUL byte"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto path = tmp.path() / "settings.json";
        write_file(path, c.content);
        // Equal mtime nanoseconds and inode before and after show the load neither rewrote nor
        // replaced the file.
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

// A file the loader refuses for what it holds is not lost to the next save: the save (the
// page's, or the module flag's read-modify-write) first renames it aside, names it in the
// log and then writes the new file. A file that is only unreadable is not moved.
TEST(SettingsFile, ARefusedFileIsKeptAsideBeforeASaveReplacesIt) {
    // Three kinds of content the loader refuses: malformed, invalid UTF-8 and oversized.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short", "{\"theme\":"},
        {"not utf-8", "{\"theme\":\"\xff\xfe\"}"},
        {"huge", "[" + std::string(halvex::settings_file::MAX_SETTINGS_FILE_BYTES, ' ') + "]"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        // Both save routes must keep the refused file: the page's save and the module flag's
        // read-modify-write.
        for (bool page_save : {true, false}) {
            TempDir tmp;
            auto path = tmp.path() / "settings.json";
            write_file(path, content);
            testing::internal::CaptureStderr();
            if (page_save) {
                EXPECT_FALSE(save_app_settings(path, {{"theme", "cyan"}}).has_value());
            } else {
                halvex::module_status::write_module_settings_flag(path, true);
            }
            const std::string log = testing::internal::GetCapturedStderr();
            std::vector<fs::path> kept;
            for (const auto& e : fs::directory_iterator(tmp.path()))
                if (e.path().filename().string().starts_with("settings.json.rejected-")) kept.push_back(e.path());
            // Exactly one aside copy exists, byte for byte the refused content, and the log names
            // its path.
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(kept[0]), content);
            EXPECT_NE(log.find("kept as " + kept[0].string()), std::string::npos) << log;
            EXPECT_TRUE(load_app_settings(path).ok);
            // Saves of a readable file move nothing.
            EXPECT_FALSE(save_app_settings(path, {{"theme", "dark"}}).has_value());
            // The second save, over a file that now loads, must not add a second rejected copy.
            std::size_t rejected = 0;
            for (const auto& e : fs::directory_iterator(tmp.path()))
                rejected += e.path().filename().string().starts_with("settings.json.rejected-");
            EXPECT_EQ(rejected, 1u);
        }
    }
}

// The missing parent folder is not created, and the error is the system's text for ENOENT.
TEST(SettingsFile, WriteFailureAnswersTheSystemText) {
    TempDir tmp;
    auto err = save_app_settings(tmp.path() / "missing-folder" / "settings.json", json::object());
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, "No such file or directory");
}

// A folder named settings.json does not refuse every save for good: the save keeps it aside,
// whatever it holds, and writes the file.
TEST(SettingsFile, AFolderInTheFilesPlaceIsKeptAsideAndTheSaveGoesThrough) {
    // A directory in the file's place fails to load. The save then moves the whole directory
    // aside, contents included, and writes a real file.
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    fs::create_directory(path);
    write_file(path / "inside.txt", "kept");
    EXPECT_FALSE(load_app_settings(path).ok);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_app_settings(path, {{"theme", "cyan"}}), std::nullopt);
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().filename().string().starts_with("settings.json.rejected-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0] / "inside.txt"), "kept");
    EXPECT_NE(log.find("kept as " + kept[0].string()), std::string::npos) << log;
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.value, json({{"theme", "cyan"}}));
}

// A portable folder without a settings file falls back to APPDATA/Halvex/settings.json and creates
// that folder. Once the portable copy exists it wins.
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
    // Because the path contains "PROGRAM FILES (x86)", the folder counts as installed, and its
    // settings.json is ignored.
    fs::create_directories(installed);
    write_file(installed / "settings.json", "{}");
    EXPECT_EQ(settings_path({installed, appdata}), appdata / "Halvex" / "settings.json");

    // No program folder: the configuration folder; neither: the current folder.
    EXPECT_EQ(settings_path({std::nullopt, appdata}), appdata / "Halvex" / "settings.json");
    // With no folders known, the path is bare and relative, so it resolves against the current
    // directory.
    EXPECT_EQ(settings_path({std::nullopt, std::nullopt}), fs::path("settings.json"));

    // The cases show installed prefixes count only at the root: /usr alone, /srv/opt/halvex and
    // /tmp/usr/bin are not installed locations, while any path containing Program Files is.
    for (const char* p : {"/usr/bin", "/usr/local/lib/halvex", "/opt/halvex", "/home/u/Program Files/x"}) {
        EXPECT_TRUE(halvex::settings_file::is_installed_location(p)) << p;
    }
    for (const char* p : {"/home/u/halvex/build", "/usr", "/srv/opt/halvex", "/tmp/usr/bin"}) {
        EXPECT_FALSE(halvex::settings_file::is_installed_location(p)) << p;
    }
}

// appdata comes from the APPDATA variable, and program_dir is the folder holding the running test
// binary.
TEST(SettingsFile, ProcessInputsFollowAppdata) {
    TempDir tmp;
    halvex::test::ScopedEnv appdata("APPDATA", tmp.path().string());
    auto in = halvex::settings_file::settings_path_inputs();
    ASSERT_TRUE(in.appdata.has_value());
    EXPECT_EQ(*in.appdata, tmp.path());
    ASSERT_TRUE(in.program_dir.has_value());
    EXPECT_TRUE(fs::exists(*in.program_dir / "halvex_tests"));
}

// The first load through the dispatcher creates the Halvex folder even though no file exists yet.
TEST(SettingsFile, CommandsThroughTheDispatcher) {
    TempDir tmp;
    halvex::test::ScopedEnv appdata("APPDATA", tmp.path().string());
    auto r = halvex::test::call("load_app_settings", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Halvex"));

    // Only the "settings" member is saved and "extra" is dropped. A successful save replies with
    // the body null.
    r = halvex::test::call("save_app_settings", {{"settings", {{"theme", "cyan"}, {"poll_rate", 500}}}, {"extra", 1}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(read_file(tmp.path() / "Halvex" / "settings.json"), "{\n  \"poll_rate\": 500,\n  \"theme\": \"cyan\"\n}");
    EXPECT_EQ(halvex::test::call("load_app_settings", json::object()).body, R"({"poll_rate":500,"theme":"cyan"})");

    // A null value is written literally as null and loads back as null.
    EXPECT_EQ(halvex::test::call("save_app_settings", {{"settings", nullptr}}).body, "null");
    EXPECT_EQ(read_file(tmp.path() / "Halvex" / "settings.json"), "null");
    EXPECT_EQ(halvex::test::call("load_app_settings", json::object()).body, "null");

    // A truncated file makes the dispatcher reply not ok, with the parser's message in the body.
    write_file(tmp.path() / "Halvex" / "settings.json", "{\"theme\":");
    r = halvex::test::call("load_app_settings", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.body.find("parse error"), std::string::npos) << r.body;
}

// Four threads each save a distinct 20 KB value 25 times. The final file must be one writer's
// value whole: writer 2's filler is all 'c'.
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
        // While this lock is held, the page save started below must wait.
        auto lock = halvex::settings_file::lock_settings_file();
        saver = std::thread([&] { save_app_settings(path, {{"theme", "violet"}, {"poll_rate", 500}}); });
        // The 30 ms give the saver time to reach the lock. Had it not waited, current would
        // already show violet.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto current = load_app_settings(path);
        ASSERT_TRUE(current.ok);
        EXPECT_EQ(current.value, json({{"theme", "cyan"}}));  // the save waits for the lock
        current.value["argb_module_installed"] = true;
        // write_settings_file takes the held lock, so this read-modify-write cannot interleave
        // with the page save.
        EXPECT_FALSE(halvex::settings_file::write_settings_file(lock, path, current.value).has_value());
    }
    saver.join();
    // The waiting page save ran last, and its whole-value write dropped argb_module_installed.
    EXPECT_EQ(read_file(path), "{\n  \"poll_rate\": 500,\n  \"theme\": \"violet\"\n}");

    // A default unique_lock owns no mutex, and a write under it is refused with an error.
    std::unique_lock<std::mutex> not_held;
    EXPECT_TRUE(halvex::settings_file::write_settings_file(not_held, path, json::object()).has_value());
}

// A process killed while it saves again and again never leaves a file that fails to load.
TEST(SettingsFile, KillDuringSaveLoopLeavesAParsableFile) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    // A helper program that saves to path over and over. The test treats its first byte on stdout
    // as the sign that the first save is done.
    const std::string peer = std::string(HALVEX_PEERS_DIR) + "/settings_save_loop";
    for (int round = 0; round < 10; ++round) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's stdout goes to the pipe, and the child closes its copy of the read end.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char* argv[] = {const_cast<char*>(peer.c_str()), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char buf[16];
        // Blocks until the first save is complete, so a complete file exists before any kill.
        ASSERT_GT(::read(out[0], buf, sizeof buf), 0);  // the first save is done
        ::close(out[0]);
        // The delay grows from 3 ms by 7 ms each round, up to 66 ms, so kills land at different
        // points of the save cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 7));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit would mean no save was interrupted, which would make the round
        // meaningless.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own";

        auto loaded = load_app_settings(path);
        ASSERT_TRUE(loaded.ok) << "round " << round << ": " << loaded.error;
        // Each round must find one complete save by the peer, never a partial one.
        EXPECT_EQ(loaded.value["theme"], "cyan");
        EXPECT_EQ(loaded.value["history"].size(), 4000u);
    }
}

// A save through a symlink writes the target and leaves the link a link.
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
    // Opening a FIFO for reading would block until a writer appeared, so the loader must refuse it
    // by type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto loaded = load_app_settings(fifo);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, "settings file is not a regular file");
}

namespace {

// A value nested depth levels deep (arrays), with leaf at the bottom; built level by level.
json nested(std::size_t depth, const json& leaf = 1) {
    // depth counts the root, so nested(3) loops for i = 1 and 2, adding two arrays, and gives
    // [[[1]]].
    json root = json::array();
    json* at = &root;
    for (std::size_t i = 1; i < depth; ++i) {
        at->push_back(json::array());
        // Descend into the array just added, so the next level nests inside it.
        at = &at->back();
    }
    at->push_back(leaf);
    return root;
}

// The inode tells a rewrite in place from a replacement by a new file.
struct FileState {
    std::string content;
    ino_t inode = 0;
};
FileState file_state(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {read_file(path), st.st_ino};
}

}  // namespace

TEST(SettingsFile, SavesTheLoaderWouldRefuseAreRefusedAndTheFileStays) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    ASSERT_FALSE(save_app_settings(path, json::parse(R"({"theme":"cyan","poll_rate":500})")).has_value());
    const FileState before = file_state(path);

    // 300 deep: a few hundred bytes that no load would ever read back.
    json deep = {{"theme", nested(299)}};
    auto error = save_app_settings(path, deep);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Settings not saved: they nest deeper than 256 levels");

    // 250 deep with 20,000 numbers at the bottom: a small value whose written form (each
    // number indented 500 spaces) would pass the load limit many times over.
    json wide = json::array();
    for (int i = 0; i < 20'000; ++i) wide.push_back(i % 10);
    error = save_app_settings(path, nested(250, wide));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Settings not saved: written out they would be larger than 4194304 bytes");

    const FileState after = file_state(path);
    // Neither refusal touched the file: same bytes, same inode.
    EXPECT_EQ(after.content, before.content);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_TRUE(load_app_settings(path).ok);

    // Right at the depth limit a save goes through and loads again.
    ASSERT_FALSE(save_app_settings(path, nested(256)).has_value());
    auto loaded = load_app_settings(path);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.value, nested(256));
}

TEST(SettingsFile, EverySaveThatIsAcceptedLoadsBackTheSameValue) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Empty text, quotes and backslashes, multi-byte UTF-8, JSON-like text and control characters
    // all exercise escaping on the round trip.
    const char* texts[] = {"", "cyan", "a\"b\\c", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8C\x88", "[{\"}]", "\n\t\x01"};
    auto scalar = [&]() -> json {
        switch (pick(6)) {
            case 0: return nullptr;
            case 1: return pick(2) == 1;
            // Signed values spread around zero; case 3 gives doubles scaled by 2^-40 to 2^39; case
            // 5 gives unsigned values up to about 2^52.
            case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
            case 3: return std::ldexp(static_cast<double>(rng()), pick(80) - 40);
            case 4: return texts[pick(7)];
            default: return static_cast<std::uint64_t>(rng()) << 20;
        }
    };
    int accepted = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        // A random spine of objects and arrays, 1 to 320 deep, with scalars and a batch of
        // leaves hung along the way; now and then a wide bottom that writes out huge.
        const std::size_t depth = 1 + static_cast<std::size_t>(pick(320));
        json root = pick(2) ? json::object() : json::array();
        json* at = &root;
        for (std::size_t level = 1; level < depth; ++level) {
            json child = pick(2) ? json::object() : json::array();
            // Zero to two scalars per level. Object keys are k0 to k49, so a repeated key
            // overwrites the earlier value.
            for (int extra = pick(3); extra > 0; --extra) {
                if (at->is_object()) (*at)["k" + std::to_string(pick(50))] = scalar();
                else at->push_back(scalar());
            }
            // In an object, the child goes under n<level> and at moves into it.
            if (at->is_object()) at = &((*at)["n" + std::to_string(level)] = std::move(child));
            else {
                at->push_back(std::move(child));
                at = &at->back();
            }
        }
        // One round in eight gets 5,000 to 24,999 leaves, enough to exceed the size limit when
        // deep.
        const int leaves = pick(8) == 0 ? 5'000 + pick(20'000) : pick(20);
        for (int i = 0; i < leaves; ++i) {
            if (at->is_object()) (*at)["v" + std::to_string(i)] = scalar();
            else at->push_back(scalar());
        }

        const FileState before = file_state(path);
        auto error = save_app_settings(path, root);
        if (error) {
            ++refused;
            // Every refusal starts with the same prefix and leaves the file's content unchanged.
            EXPECT_EQ(error->rfind("Settings not saved: ", 0), 0u) << *error;
            EXPECT_EQ(file_state(path).content, before.content) << "round " << round;
            continue;
        }
        ++accepted;
        auto loaded = load_app_settings(path);
        ASSERT_TRUE(loaded.ok) << "round " << round << " (depth " << depth << "): " << loaded.error;
        // Any accepted save must load back equal to what was saved.
        EXPECT_EQ(loaded.value, root) << "round " << round;
    }
    // Both sides of the limits were exercised.
    EXPECT_GT(accepted, 100);
    // At least 10 refused saves are required, so the limits were really reached.
    EXPECT_GT(refused, 10);
}

TEST(SettingsFile, AWriteClearsTemporaryFilesThatGoneWritersLeftInItsFolder) {
    TempDir tmp;
    auto path = tmp.path() / "settings.json";
    // A pid that surely ended: a child of ours, started and reaped.
    pid_t gone = -1;
    char true_prog[] = "/bin/true";
    char* argv[] = {true_prog, nullptr};
    // Spawning /bin/true and reaping it yields a pid that no longer runs.
    ASSERT_EQ(::posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, environ), 0);
    ::waitpid(gone, nullptr, 0);
    // The parent's and this process's pids are both running, so temporary files named with them
    // must stay.
    const std::string dead = std::to_string(gone), alive = std::to_string(::getppid()), self = std::to_string(::getpid());
    // Names of the form dot, file name, .tmp-, dead pid, dash, counter. The argb_config one is
    // removed too, so the cleanup is not limited to settings.json's own temporary files.
    const std::vector<std::string> stale = {".settings.json.tmp-" + dead + "-0", ".argb_config.json.tmp-" + dead + "-17"};
    // Kept: live pids, names that break the pattern (an x before the pid, no leading dot, no
    // counter) and an unrelated file.
    const std::vector<std::string> kept = {".settings.json.tmp-" + alive + "-0", ".settings.json.tmp-" + self + "-99",
                                           ".settings.json.tmp-x" + dead + "-0", "settings.json.tmp-" + dead + "-0",
                                           ".settings.json.tmp-" + dead, "notes.txt"};
    for (const auto& name : stale) write_file(tmp.path() / name, "{\"theme\":");
    for (const auto& name : kept) write_file(tmp.path() / name, "{}");
    // A directory that matches the pattern is left alone.
    fs::create_directory(tmp.path() / (".dir.tmp-" + dead + "-1"));  // not a file of ours

    ASSERT_FALSE(save_app_settings(path, json::object()).has_value());
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(tmp.path() / name)) << name;
    EXPECT_TRUE(fs::exists(tmp.path() / (".dir.tmp-" + dead + "-1")));
}
