#pragma once
// The program runs once per user. Its first start owns the application's name on the user's
// session bus, where the desktop has one, and holds the instance socket in the user's private
// runtime folder (platform/instance_socket.hpp), which serves where there is no bus and between
// starts that were given different buses. A later start asks the first one to come forward and
// learns what it did; it is decided before the later start does anything else.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/program_paths.hpp"
#include "shell/main_thread_queue.hpp"

namespace halvex::shell {

// What the running program did for a later start.
struct InstanceAnswer {
    // The address of its dashboard, when it serves it to a browser; empty when its window was
    // brought forward.
    std::string dashboard_url;
};

// Where a start looks for the program that runs.
struct InstanceChannels {
    std::string bus_name;                    // the application's identifier
    std::optional<std::string> bus_address;  // the user's session bus, when there is one
    std::variant<std::filesystem::path, std::string> folder;  // the private runtime folder, or why none
    std::chrono::milliseconds answer_wait{30000};               // how long a later start waits for its answer
};

// From the environment: the session bus of DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// $XDG_RUNTIME_DIR (where GLib looks too, but no bus is ever started for this); the folder
// "halvex" of platform::private_runtime_folder.
InstanceChannels instance_channels(const std::string& app_id, const platform::EnvLookup& env = platform::process_env);

struct InstanceClaim;

// What the first start holds for the life of the process.
class FirstInstance {
public:
    FirstInstance();
    ~FirstInstance();
    FirstInstance(const FirstInstance&) = delete;
    FirstInstance& operator=(const FirstInstance&) = delete;

    // Later starts are answered from now on, and those that asked before: for each, answer runs
    // on the main thread (handed there by post) and what it returns goes back to that start.
    // Main thread, once.
    void serve(PostToMain post, std::function<InstanceAnswer()> answer);

    bool owns_bus_name() const;
    bool holds_socket() const;

private:
    friend InstanceClaim claim_instance(const InstanceChannels& channels);
    struct State;
    std::shared_ptr<State> state_;
};

struct InstanceClaim {
    enum class Kind {
        First,      // this start is the first of this user: `first` is held
        Answered,   // another start of this user runs and answered (`answer`)
        NoAnswer,   // another start runs and did not answer (`error` says why)
        Unguarded,  // whether another runs cannot be told (`error` says why)
    };
    Kind kind = Kind::Unguarded;
    std::unique_ptr<FirstInstance> first;
    InstanceAnswer answer;
    std::string error;
};

// Decides this start's place: first (then it holds the name on the bus and the socket, each
// where it could be had), or later (then the one that runs has been asked to come forward).
InstanceClaim claim_instance(const InstanceChannels& channels);

}  // namespace halvex::shell
