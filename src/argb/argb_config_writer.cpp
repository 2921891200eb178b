#include "argb/argb_config_writer.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::argb {
namespace fs = std::filesystem;

void save_argb_config(const argb_records::ArgbState& state, const ArgbConfigPlaces& places) {
    std::string text;
    try {
        text = serialize_argb_persistent_config(build_persistent_config(state));
    } catch (...) {
        return;
    }
    const ArgbConfigPaths paths = argb_config_paths(places);
    (void)platform::write_file_atomically(resolve_config_path(places, paths.program), text);
    std::error_code ec;
    if (paths.appdata.has_parent_path()) fs::create_directories(resolve_config_path(places, paths.appdata.parent_path()), ec);
    (void)platform::write_file_atomically(resolve_config_path(places, paths.appdata), text);
    const fs::path relative(kArgbConfigName);
    if (relative != paths.program && relative != paths.appdata)
        (void)platform::write_file_atomically(resolve_config_path(places, relative), text);
}

ConfigSaveWorker::ConfigSaveWorker(Writer write) : write_(std::move(write)) {}

ConfigSaveWorker::~ConfigSaveWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ConfigSaveWorker::write_now(const argb_records::ArgbState& state) noexcept {
    try {
        write_(state);
    } catch (...) {
        // A save is best effort; the next change writes everything again.
    }
}

std::uint64_t ConfigSaveWorker::submit(argb_records::ArgbState state) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++submitted_;
    if (!thread_.joinable() && !fail_thread_start_) {
        try {
            thread_ = std::thread([this] {
                platform::name_this_thread("lighting-save");
                platform::run_guarded("argb_config_save", [this] { run(); });
            });
        } catch (const std::system_error&) {
            fail_thread_start_ = true;
        }
    }
    if (!thread_.joinable()) {
        // No worker: this caller writes its own save.
        lock.unlock();
        write_now(state);
        lock.lock();
        if (ticket > written_) written_ = ticket;
        ++saves_;
        changed_.notify_all();
        return ticket;
    }
    pending_ = std::move(state);
    changed_.notify_all();
    return ticket;
}

void ConfigSaveWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return pending_.has_value() || stop_; });
        if (!pending_) return;  // stopping with nothing left
        argb_records::ArgbState state = std::move(*pending_);
        pending_.reset();
        const std::uint64_t ticket = submitted_;
        lock.unlock();
        write_now(state);
        lock.lock();
        written_ = ticket;
        ++saves_;
        changed_.notify_all();
    }
}

void ConfigSaveWorker::wait_saved(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ >= ticket; });
}

bool ConfigSaveWorker::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return written_ >= submitted_; });
}

std::uint64_t ConfigSaveWorker::saves_written() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

ConfigSaveWorker& config_save_worker() {
    // Never destroyed: the process may end while the worker writes; each file is replaced whole.
    static ConfigSaveWorker* worker = new ConfigSaveWorker([](const argb_records::ArgbState& state) {
        static const ArgbConfigPlaces places = process_config_places();
        save_argb_config(state, places);
    });
    return *worker;
}

void spawn_config_save(const argb_records::ArgbState& state) { (void)config_save_worker().submit(argb_records::clone_argb_state(state)); }

void save_argb_config_and_wait(const argb_records::ArgbState& state) {
    ConfigSaveWorker& worker = config_save_worker();
    worker.wait_saved(worker.submit(argb_records::clone_argb_state(state)));
}

void flush_config_saves(std::chrono::milliseconds limit) { (void)config_save_worker().flush(limit); }

}  // namespace halvex::argb
