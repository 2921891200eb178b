#pragma once
// Saving the lighting configuration: one save writes the state's text to the program's
// folder, to Brimsen under APPDATA and, unless one of those fell back to it, to the
// relative name in the current folder. Each file is replaced whole (temporary file, rename).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "argb/argb_config_file.hpp"
#include "platform/log_line.hpp"
#include "platform/owned_thread.hpp"

namespace halvex::argb {

// Writes every destination; a failure never stops the others. Answers one text per
// destination that could not be written.
std::vector<std::string> save_argb_config(const argb_records::ArgbState& state, const ArgbConfigPlaces& places);

// One writer per process: callers hand it their copy and go on; it writes the newest state
// it has been given, dropping older ones that were never started.
class ConfigSaveWorker {
public:
    using Writer = std::function<void(const argb_records::ArgbState&)>;
    explicit ConfigSaveWorker(Writer write, platform::LineWriter log = platform::write_stderr_line);
    ~ConfigSaveWorker() { stop(); }
    ConfigSaveWorker(const ConfigSaveWorker&) = delete;
    ConfigSaveWorker& operator=(const ConfigSaveWorker&) = delete;

    // Writes what is pending, then ends the thread and joins it; a save handed over afterwards
    // is written by its caller. For a process that ends by returning from main; the destructor
    // does it too.
    void stop();

    // Queues the state as the newest and answers its ticket. When no thread can be made (said
    // once in the log), the save runs here on the caller's thread, one caller at a time, and
    // is left out when a newer state is already written: an older state never wins.
    std::uint64_t submit(argb_records::ArgbState state);
    // Waits until the save of `ticket`, or of a newer state, is written.
    void wait_saved(std::uint64_t ticket);
    // Waits up to `limit` for every queued save; answers whether all were written.
    bool flush(std::chrono::milliseconds limit);
    // For the stop before the process ends: waits for every queued save, says in the log when
    // that takes longer than `quiet` (a slow or sleeping disk), and gives up only after `limit`
    // (a disk that never answers), saying so. Answers whether all were written.
    bool finish_before_exit(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // How many saves were written (each writes every destination).
    std::uint64_t saves_written() const;
    // How many states were handed over.
    std::uint64_t saves_submitted() const;

    // Used by tests: makes starting the thread fail as when the system has none to give.
    void fail_thread_start_for_test() { fail_thread_start_ = true; }

private:
    void run(const platform::OwnedThread::Control& control);
    // Writes the pending state, if any; answers whether there was one.
    bool write_pending();
    void write_now(const argb_records::ArgbState& state) noexcept;
    void write_on_caller(const argb_records::ArgbState& state, std::uint64_t ticket);

    Writer write_;
    platform::LineWriter log_;
    std::mutex caller_write_mutex_;  // one caller's save at a time when there is no thread
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a save was written
    std::optional<argb_records::ArgbState> pending_;
    std::uint64_t submitted_ = 0;
    std::uint64_t written_ = 0;  // the newest ticket whose state is on disk
    std::uint64_t saves_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool fail_thread_start_ = false;
    bool without_thread_ = false;
    // Declared last: ended before what it writes from goes.
    platform::OwnedThread thread_{"lighting-save"};
};

// The process's worker, writing to process_config_places().
ConfigSaveWorker& config_save_worker();

// Hands a copy of the state to the process's worker and returns at once.
void spawn_config_save(const argb_records::ArgbState& state);
// Hands a copy to the process's worker and waits until it is written.
void save_argb_config_and_wait(const argb_records::ArgbState& state);
// How long the stop sequence waits for the saves handed over so far before it says that it
// waits, and before it gives up on a disk that never answers.
inline constexpr std::chrono::seconds EXIT_SAVE_QUIET_WAIT{2};
inline constexpr std::chrono::seconds EXIT_SAVE_LIMIT{30};
// Waits for the saves handed over so far (ConfigSaveWorker::finish_before_exit with the limits
// above); for the stop sequence.
void finish_config_saves_before_exit();

}  // namespace halvex::argb
