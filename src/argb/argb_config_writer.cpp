/*
 * Saves the lighting state to its configuration files through one worker per process, which writes
 * the newest state it has been handed. submit numbers each state with a ticket from submitted_,
 * parks it in pending_ in place of any older state not yet taken, and wakes the thread. run drains
 * pending_ through write_pending, which records the ticket in written_ and wakes the waiters on
 * changed_. wait_saved, flush and finish_before_exit all wait for written_ to reach a ticket.
 * Without a thread, or after stop, the caller writes its own state, one caller at a time.
 */
#include "argb/argb_config_writer.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace fs = std::filesystem;

// A throw while building or serialising ends the save before any file is touched, so every
// destination keeps its previous content.
std::vector<std::string> save_argb_config(const argb_records::ArgbState& state, const ArgbConfigPlaces& places) {
    std::vector<std::string> failures;
    std::string text;
    try {
        text = serialize_argb_persistent_config(build_persistent_config(state));
    } catch (const std::exception& e) {
        failures.push_back(std::string("the configuration could not be written out: ") + e.what());
        return failures;
    }
    // What the reader would refuse is never written: the files keep the last state it can read.
    if (text.size() > kMaxArgbConfigBytes) {
        failures.push_back("the configuration was not saved: written out it would be " + std::to_string(text.size()) +
                           " bytes, more than the " + std::to_string(kMaxArgbConfigBytes) + " its reader takes");
        return failures;
    }
    // Each failed destination adds one message and the remaining destinations are still tried.
    auto write = [&](const fs::path& path) {
        if (auto error = platform::write_file_atomically(path, text))
            failures.push_back("cannot save " + path.string() + ": " + *error);
    };
    const ArgbConfigPaths paths = argb_config_paths(places);
    write(resolve_config_path(places, paths.program));
    std::error_code ec;
    // The APPDATA folder may not exist yet; an error creating it is kept in ec and dropped,
    // because the write that follows reports any failure itself.
    if (paths.appdata.has_parent_path()) fs::create_directories(resolve_config_path(places, paths.appdata.parent_path()), ec);
    write(resolve_config_path(places, paths.appdata));
    const fs::path relative(kArgbConfigName);
    // When the program or APPDATA path is itself the bare relative name, that file has already
    // been written, so it is not written a third time.
    if (relative != paths.program && relative != paths.appdata) write(resolve_config_path(places, relative));
    return failures;
}

ConfigSaveWorker::ConfigSaveWorker(Writer write, platform::LineWriter log)
    : write_(std::move(write)), log_(std::move(log)) {}

// stopped_ is set under mutex_, so a later submit sees it and writes on its own thread instead of
// parking a state that the ended thread would never take.
void ConfigSaveWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // The thread writes what is pending before it ends.
    thread_.close();
}

// Failures are logged and swallowed, so the callers still record a ticket and release the waiters
// even when a save failed.
void ConfigSaveWorker::write_now(const argb_records::ArgbState& state) noexcept {
    try {
        write_(state);
    } catch (const std::exception& e) {
        // The next change writes everything again.
        if (log_) log_(std::string("[ARGB Config] Saving the lighting configuration failed: ") + e.what());
    } catch (...) {
        if (log_) log_("[ARGB Config] Saving the lighting configuration failed");
    }
}

// Callers pass this mutex in turn. With tickets 4 and 5 racing, if 5 writes first, written_
// becomes 5 and ticket 4 returns at the check below without writing.
void ConfigSaveWorker::write_on_caller(const argb_records::ArgbState& state, std::uint64_t ticket) {
    std::lock_guard one_at_a_time(caller_write_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (written_ >= ticket) return;  // a newer state is already on disk
    }
    write_now(state);
    std::lock_guard lock(mutex_);
    written_ = ticket;
    ++saves_;
    changed_.notify_all();
}

std::uint64_t ConfigSaveWorker::submit(argb_records::ArgbState state) {
    std::unique_lock lock(mutex_);
    // Tickets start at 1, so written_ at 0 means nothing is recorded yet.
    const std::uint64_t ticket = ++submitted_;
    // A start is tried only once: started_ stays true after a failure, and without_thread_ then
    // sends every later save to its caller.
    if (!started_ && !without_thread_ && !stopped_) {
        started_ = true;
        // The thread looks at what is pending before it first waits.
        if (fail_thread_start_ || !thread_.start([this](const platform::OwnedThread::Control& control) {
                platform::run_guarded("argb_config_save", [&] { run(control); });
            })) {
            without_thread_ = true;
            // The system had no thread to give (the only way a start of an owned thread fails).
            if (log_)
                log_("[ARGB Config] No thread for the lighting configuration saves (" +
                     std::make_error_code(std::errc::resource_unavailable_try_again).message() +
                     "); each save is written by its caller, in order");
        }
    }
    // Once stopped or without a thread, nothing drains pending_, so the state is written here.
    if (without_thread_ || stopped_) {
        lock.unlock();
        write_on_caller(state, ticket);
        return ticket;
    }
    // Replacing pending_ drops an older state that was never started; its ticket is still
    // released, because write_pending records submitted_.
    pending_ = std::move(state);
    lock.unlock();
    thread_.wake();
    return ticket;
}

bool ConfigSaveWorker::write_pending() {
    std::unique_lock lock(mutex_);
    if (!pending_) return false;
    argb_records::ArgbState state = std::move(*pending_);
    pending_.reset();
    // submitted_ is read under the lock that took pending_, and every submit raises both together.
    // Example: submits 3 and 4 before the thread wakes leave state 4 pending, and written_ becomes
    // 4, which also releases waiters on 3.
    const std::uint64_t ticket = submitted_;
    lock.unlock();
    write_now(state);
    lock.lock();
    written_ = ticket;
    ++saves_;
    changed_.notify_all();
    return true;
}

void ConfigSaveWorker::run(const platform::OwnedThread::Control& control) {
    for (;;) {
        // The loop repeats because submits can arrive while a write runs; each pass takes only the
        // newest state.
        while (write_pending()) {
        }
        // A false answer means the thread is asked to end.
        if (!control.wait()) {
            // Stopping: what was handed over before the stop is still written.
            while (write_pending()) {
            }
            return;
        }
    }
}

void ConfigSaveWorker::wait_saved(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    // The ticket must come from submit; the wait ends once that ticket or a newer one is recorded,
    // even when its write failed.
    changed_.wait(lock, [&] { return written_ >= ticket; });
}

bool ConfigSaveWorker::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A submit during the wait raises submitted_ and lengthens what is waited for.
    return changed_.wait_for(lock, limit, [&] { return written_ >= submitted_; });
}

bool ConfigSaveWorker::finish_before_exit(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    if (flush(quiet)) return true;
    if (log_) log_("[ARGB Config] Waiting for the lighting configuration to be written before the program ends...");
    // This wait gets what is left of limit. Example: a quiet of 2 s and a limit of 30 s give 28 s
    // more; a limit no greater than quiet gives none.
    if (flush(limit > quiet ? limit - quiet : std::chrono::milliseconds(0))) return true;
    if (log_)
        log_("[ARGB Config] The lighting configuration was still being written after " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
             " s; the program ends without waiting for it, and the last change may not be saved");
    return false;
}

std::uint64_t ConfigSaveWorker::saves_written() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

std::uint64_t ConfigSaveWorker::saves_submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

ConfigSaveWorker& config_save_worker() {
    // Never destroyed: the process may end while the worker writes; each file is replaced whole.
    static ConfigSaveWorker* worker = new ConfigSaveWorker([](const argb_records::ArgbState& state) {
        // The places are worked out on the first save and reused for every later one.
        static const ArgbConfigPlaces places = process_config_places();
        for (const std::string& failure : save_argb_config(state, places))
            platform::write_stderr_line("[ARGB Config] " + failure);
    });
    return *worker;
}

void spawn_config_save(const argb_records::ArgbState& state) { (void)config_save_worker().submit(argb_records::clone_argb_state(state)); }

void save_argb_config_and_wait(const argb_records::ArgbState& state) {
    ConfigSaveWorker& worker = config_save_worker();
    // Returns once this state or a newer one is recorded, whether or not the write succeeded.
    worker.wait_saved(worker.submit(argb_records::clone_argb_state(state)));
}

void finish_config_saves_before_exit() { (void)config_save_worker().finish_before_exit(EXIT_SAVE_QUIET_WAIT, EXIT_SAVE_LIMIT); }

}  // namespace halvex::argb
