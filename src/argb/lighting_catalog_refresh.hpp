#pragma once
// Reading the lighting catalog again from the OpenRGB server, and following a server that
// comes. The OpenRGB client sends nothing to a server whose controllers the catalog was not
// read from (one that came up after the catalog was built without it, or came back after it
// went), and asks for this instead; so does a server that says its device list changed, and
// the OpenRGB connection watch when a server answers it after none did or after the connection
// was lost. The state is built afresh from a new scan and the saved configuration, as a rescan
// builds it, but without the rescan's other steps and keeping the settings the state held.
// This work runs on one thread of its own, which the stop sequence ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "argb/argb_state.hpp"
#include "argb_hardware/hardware_scan.hpp"
#include "platform/doubling_backoff.hpp"
#include "platform/owned_thread.hpp"

namespace halvex::argb {

using LightingClock = std::chrono::steady_clock;

// The push of a refresh and of a follow-up, with ARGB_STATE held: the state; but while a
// calibration test holds the lights, the test's colour for its target on the state's devices
// (what the server describes now), and the hold's deadline is answered, so that the state can
// follow once the hold is over.
std::optional<LightingClock::time_point> push_lighting_follow_up(ArgbStatics& statics, const ArgbServices& services,
                                                                 const argb_records::ArgbState& state);

// Why the catalog is read again: asked for (a device-list notice, a server found or come back,
// a send the client held back for an old catalog: the devices may have been made anew), or the
// watch's re-read found the server's zone counts changed on the connection held (another client
// resized a zone, or the server made its controllers anew and said nothing).
enum class CatalogRead { Asked, ZoneCountsChanged };

// Empties the scan cache (with ARGB_STATE held, so that no scan begun before it fills the cache
// again), then replaces the stored state with one built afresh, with the
// settings of the state it replaces laid over it (the global ones, each device's on the same
// device as the server identifies it, whatever id its place gives it now (a device made up by
// the catalog by id; argb_records/device_identity.hpp), and each zone's by index, LED colours,
// the LED counts the zone command set (sent again to a server that holds another when the
// catalog was asked to be read or the device returned; after the watch's re-read the server's
// count is taken instead, kept from then on, and the settings are saved)
// and the thermal colour included; a device that left the server's list earlier in the run takes
// back the settings it left with (ArgbStatics::DEPARTED_DEVICES; a device that leaves now is kept
// there); with sync_all set a device it did not hold takes the global settings, without it the
// defaults and what the saved configuration holds for it), and pushes it (push_lighting_follow_up), holding
// ARGB_STATE throughout as the rescan does. When the server's controllers are not those the
// state was read from (another number, another device at an index), every device is switched to
// its direct mode again before the push (services.reset_openrgb_custom_modes). Nothing when no state was built yet: the first
// build scans afresh. A poisoned ARGB_STATE throws a failure. Answers the deadline of a
// calibration test hold that held the push.
std::optional<LightingClock::time_point> refresh_lighting_catalog(ArgbStatics& statics, const ArgbServices& services,
                                                                  argb_hardware::HardwareScanStatics* scan_statics,
                                                                  CatalogRead cause = CatalogRead::Asked);

// The rescan's: the LED counts the zone command set in `old` (or taken from the server since)
// stay set on the same devices of `fresh` (matched as the refresh matches them), as the watch's
// re-read keeps them: a device the program made up gets its count back, one the server
// describes keeps the count the server holds, which is kept from then on. Sends nothing.
void keep_set_led_counts(const ArgbServices& services, const argb_records::ArgbState& old, argb_records::ArgbState& fresh);

// Pushes the stored state as it stands (push_lighting_follow_up), holding ARGB_STATE; nothing
// when no state was built yet. Answers as push_lighting_follow_up.
std::optional<LightingClock::time_point> push_stored_lighting(ArgbStatics& statics, const ArgbServices& services);

// What is owed at the end of a calibration test hold that held a follow-up's push back, its
// deadline `owed` having passed, from the deadline stored now: nothing when the hold was ended
// (a setter ended it and pushed its state itself), a wait for a later deadline (a later test),
// or the push of the state.
struct HoldEnd {
    bool push = false;
    std::optional<LightingClock::time_point> wait_until;
};
HoldEnd hold_end(std::optional<LightingClock::time_point> stored, LightingClock::time_point owed);

// The shortest time between the starts of two refreshes on the refresh thread; it doubles, up
// to the limit, while refreshes find no controllers to read, but for a server that answers that
// it has none: that one is read again every watch interval.
inline constexpr std::chrono::milliseconds kCatalogRefreshGap{1000};
inline constexpr std::chrono::milliseconds kCatalogRefreshGapLimit{30000};

// How often the refresh thread reads the server's controllers while nothing asks it to, when
// the state holds a resizable zone: a zone another client of the server resized is only seen
// that way (the server tells nobody). The process's is this, or HALVEX_OPENRGB_REREAD_MS (for
// tests).
inline constexpr std::chrono::milliseconds kCatalogWatchInterval{5000};

// Whether the server's controllers (as an enumeration read them) differ from those the state
// holds: another count, another kind at an index, or other zone LED counts.
bool layout_differs(const argb_records::ArgbState& state, const std::vector<argb_records::ArgbDevice>& read);

// What the refresh thread does; the process's works on the process's lighting.
struct LightingFollowWork {
    std::function<std::optional<LightingClock::time_point>()> refresh;      // refresh_lighting_catalog
    // The same after the watch's re-read found the zone counts changed; empty: refresh.
    std::function<std::optional<LightingClock::time_point>()> refresh_after_watch;
    std::function<std::optional<LightingClock::time_point>()> push_stored;  // push_stored_lighting
    std::function<bool()> layout_current;  // the catalog was read from the server that answers now
    std::function<bool()> server_answers;
    std::function<bool()> server_looked_for;  // the connection watch looks for a server
    std::function<bool()> server_lists_none;  // the server answered that it has no controllers
    std::function<bool()> layout_changed;  // a watched zone count changed on the server
    std::function<std::optional<LightingClock::time_point>()> hold_deadline;
    std::function<LightingClock::time_point()> now;  // the hold's clock; empty: steady_clock
};

// The refresh thread: started by the first request, it refreshes when asked (requests made
// while it works are one), follows a server that answered (a refresh when the catalog was not
// read from it, else a push of the stored state), looks at the server's watched zones every
// kCatalogWatchInterval, and pushes the state once a calibration test hold that held a push
// back is over. It has one owner: stop() ends it and waits for it (a refresh under way
// included); after ask_to_stop() or stop() no refresh starts and no thread is started again.
class LightingFollowThread {
public:
    explicit LightingFollowThread(LightingFollowWork work, std::chrono::milliseconds watch_interval = kCatalogWatchInterval,
                                  std::chrono::milliseconds first_gap = kCatalogRefreshGap,
                                  std::chrono::milliseconds gap_limit = kCatalogRefreshGapLimit);
    ~LightingFollowThread() { stop(); }
    LightingFollowThread(const LightingFollowThread&) = delete;
    LightingFollowThread& operator=(const LightingFollowThread&) = delete;

    void ensure_started();
    void request_refresh();
    void request_follow_up();
    // Returns at once: the thread ends after the work under way, if any.
    void ask_to_stop();
    // Also waits for the thread's end (from the thread itself: lets it go instead).
    void stop();
    std::uint64_t threads_started() const;

private:
    void start_locked();  // under mutex_
    void run(const platform::OwnedThread::Control& control);
    // Waits until `until` or a stop; false once stopped.
    bool rest_until(const platform::OwnedThread::Control& control, LightingClock::time_point until);
    // The refresh and its gap; answers as the refresh.
    std::optional<LightingClock::time_point> refresh_spaced(const platform::OwnedThread::Control& control,
                                                            CatalogRead cause = CatalogRead::Asked);

    const LightingFollowWork work_;
    const std::chrono::milliseconds watch_interval_;
    platform::DoublingBackoff gap_;  // only the thread touches it
    mutable std::mutex mutex_;
    bool refresh_wanted_ = false;  // under mutex_
    bool follow_wanted_ = false;   // under mutex_
    bool stopping_ = false;        // under mutex_
    std::uint64_t started_ = 0;    // under mutex_
    // Declared last: ended before what it works with goes.
    platform::OwnedThread thread_;
};

// The process's refresh thread (process_lighting_follow_work()).
LightingFollowWork process_lighting_follow_work();

// Starts the process's refresh thread if it is not running, so that it also watches the
// server's layout (once a catalog has been read from a server).
void ensure_lighting_catalog_watch();

// Asks the process's refresh thread (started on the first request) for a refresh and returns
// at once, taking no lock another thread may hold; requests made while one waits are one.
void request_lighting_catalog_refresh();

// A server answered the OpenRGB connection watch after none did or after the connection was
// lost: the process's refresh thread reads its catalog when the state was not read from it,
// else pushes the state as it stands. Returns at once, taking no lock another thread may hold.
void request_lighting_follow_up();

// The stop sequence's: the process's refresh thread starts no refresh any more. Returns at once.
void ask_lighting_catalog_watch_to_stop();
// For a process that ends by returning from main: also waits for the thread's end.
void stop_lighting_catalog_watch();

}  // namespace halvex::argb
