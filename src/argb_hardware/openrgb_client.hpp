#pragma once
// The OpenRGB SDK client: one cached connection carries every lighting packet of the
// program; a dead connection is replaced (asking for the internal server when nothing
// answers), and each device is switched to its custom (direct) mode before its first update on
// each connection. Nothing goes to a server whose controllers the catalog was not read from.
// Once a connection watch is attached (openrgb_connection_watch.hpp), the watch alone looks for
// a server that is not there: no send waits for one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "argb_hardware/openrgb_link.hpp"
#include "argb_records/argb_state_records.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "platform/guarded.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_hardware {

// Nothing on success, else the error text.
using SendResult = std::optional<std::string>;

// While no server answers, how often sends may reach for one at most: their own connects, and
// the connection watch's looks they ask for.
inline constexpr std::chrono::milliseconds kOpenRgbNoServerTryGap{200};

inline constexpr const char* POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";
inline constexpr const char* PACKET_NOT_SENT_TEXT = "Failed to send OpenRGB packet";
inline constexpr const char* SERVER_NOT_ANSWERING_TEXT =
    "OpenRGB server did not answer its last reconnect; packet skipped";
inline constexpr const char* LAYOUT_NOT_READ_TEXT =
    "OpenRGB server's controllers not yet read since it answered; packet skipped";
inline constexpr const char* SERVER_LOOKED_FOR_TEXT =
    "No OpenRGB server answers; the connection watch looks for one; packet skipped";

class OpenRgbClient {
public:
    explicit OpenRgbClient(OpenRgbLink link) : link_(std::move(link)) {}

    // Lock order: the custom-mode set, then the socket, then the server slot.
    platform::Guarded<std::optional<platform::UniqueFd>> OPENRGB_SOCKET;
    platform::Guarded<std::set<std::uint32_t>> OPENRGB_CUSTOM_MODE_SET;

    // Writes one finished packet on the cached connection, reconnecting when needed. The
    // socket's lock is held throughout, the retries and the server start included.
    // No packet waits for more than one unanswered reconnect schedule: when one ended without
    // an answer while this send waited for the socket (or, inside a PushScope, since the
    // push began), the send is skipped with SERVER_NOT_ANSWERING_TEXT instead of running
    // another. A connection that is still open is always used.
    // Once a layout has been noted, nothing goes to a server whose controllers that layout was
    // not read from (it came up, or came back, since): the packet is skipped with
    // LAYOUT_NOT_READ_TEXT and the layout hook is told, so that the catalog is read again.
    // A DEVICE_LIST_UPDATED notice from the server tells the hook too.
    // With a watch attached there is no reconnect schedule here: a send without a connection
    // makes one connect (and the handshake), and when either fails, or the connection is found
    // closed, the watch looks for a server. While it looks, a send is skipped at once with
    // SERVER_LOOKED_FOR_TEXT (the watch is asked to look now), but for one connect of a send
    // every kOpenRgbNoServerTryGap, and none after a handshake that failed or a connection lost
    // before it served (the watch's schedule tries those).
    SendResult send_openrgb_packet(std::string_view packet);
    // The same, also answering in `connection` (when given) the number of the connection the
    // packet went out on (connections() counted it), or of the one held when it could not: a
    // connection another thread makes right after the send is not taken for the send's.
    SendResult send_openrgb_packet_on(std::string_view packet, std::uint64_t* connection);

    // While one lives on a thread, the sends of that thread are one push: once a reconnect
    // schedule has ended without an answer since the scope began (on any thread, the
    // enumeration's included), the rest of the push skips the server. Scopes nest: the
    // outermost one counts.
    class PushScope {
    public:
        explicit PushScope(OpenRgbClient& client);
        ~PushScope();
        PushScope(const PushScope&) = delete;
        PushScope& operator=(const PushScope&) = delete;

    private:
        friend class OpenRgbClient;
        const OpenRgbClient* client_;
        std::uint64_t start_;
        const PushScope* outer_;
    };

    // Counts a reconnect schedule that ended with no server answering.
    void note_unanswered_schedule() { unanswered_schedules_.fetch_add(1); }
    std::uint64_t unanswered_schedules() const { return unanswered_schedules_.load(); }

    SendResult openrgb_resize_zone(std::uint32_t device_index, std::uint32_t zone_index, std::uint32_t led_count);
    SendResult openrgb_update_leds(std::uint32_t device_index, std::span<const RgbTriple> colours);
    SendResult openrgb_update_zone_leds(std::uint32_t device_index, std::uint32_t zone_index,
                                        std::span<const RgbTriple> colours);
    // Sends the custom-mode switch the first time a device is updated on a connection, and
    // again after the server said its device list changed: a server keeps each controller in
    // the mode its hardware came up in until it is switched, a server that came back has
    // forgotten the switch, and one whose list changed made its controllers anew (a server
    // that re-serves another one makes them anew when that one comes back).
    void openrgb_set_custom_mode(std::uint32_t device_index);
    // Takes in the devices of a scan: whether they were read from the server that answers now
    // (any device with openrgb_zone_leds counts as read from it).
    void note_openrgb_layout(const std::vector<argb_records::ArgbDevice>& devices);
    // The next update of every device switches it again.
    void reset_openrgb_custom_modes();
    // Told when the catalog must be read from the server again, on the sending thread, which
    // may hold the lighting state's or the custom-mode set's lock: it must only hand the work on.
    void set_layout_hook(void (*hook)()) { layout_hook_.store(hook); }
    // Ends the connection: for the stop, and for the module install before it stops the
    // servers. The layout counts as old, no server counts as answering, and the watch (while
    // it runs) looks for one. Waits at most a moment for a send under way.
    void drop_connection();

    // What the connection watch works with (see openrgb_connection_watch.hpp). Attaching
    // makes the eventfd that tells the watch of every change; false when it cannot be made
    // (the client then keeps its own reconnect schedule).
    bool attach_watch();
    bool watched() const { return watched_.load(); }
    // Written whenever the connection is made or reset, the search starts, or a look is asked
    // for; the watch also writes it to wake itself. -1 before attach_watch().
    int watch_wake_fd() const { return watch_wake_fd_.load(); }
    void wake_watch() const;
    // Whether the watch is looking for a server: nothing connects but the watch meanwhile.
    bool looking() const { return looking_.load(); }
    // The server is known to be gone (its own server ended, no server answered a scan): the
    // watch looks for one. Takes no lock.
    void start_looking();
    // A send found no server: the watch may look before its pause is over (not after a failed
    // handshake or a connection that did not serve: such a server is tried on the watch's
    // schedule only). Takes no lock.
    void ask_to_look_now();
    // A connection was taken but its handshake failed: no send connects until a connection is
    // made again or our own server is started (note_own_server_started); the watch looks for a
    // server. Takes no lock.
    void note_handshake_failed();
    bool take_look_now() { return look_now_.exchange(false); }
    // Our own server was just started: a new server, which sends may try and the watch looks
    // for now, whatever the peer on the port before did. Takes no lock.
    void note_own_server_started();
    // Whether the last connection lost had served (held for the link's served_hold or longer,
    // the catalog read from its server, and not lost in answer to a request of ours): the watch
    // then looks again after its first pause; after any other loss its pauses go on growing.
    // Answers it once.
    bool take_served_loss() { return served_loss_.exchange(false); }
    // The connection the watch is to look at: its descriptor and its number (every new
    // connection gets the next), or nothing when none is held.
    struct HeldConnection {
        int fd = -1;
        std::uint64_t number = 0;
    };
    // Each takes the socket's lock, waiting for it for as long as `stop` says no; nothing
    // (and nothing done) once it says yes or the lock is poisoned.
    std::optional<std::optional<HeldConnection>> held_connection(const std::function<bool()>& stop);
    // Reads what the server sent on connection `number` (if it is still the one held), a few
    // hundred kilobytes at most: whether it sent a device-list notice, and whether it has
    // closed or sent what is not the SDK, in which case the connection is lost as
    // lose_connection_locked says.
    struct ConnectionCheck {
        bool closed = false;
        bool notice = false;
    };
    std::optional<ConnectionCheck> check_connection(std::uint64_t number, const std::function<bool()>& stop);
    // A connection that passed its handshake, and the protocol version both sides speak on it.
    struct ReadyConnection {
        platform::UniqueFd fd;
        std::uint32_t version = OPENRGB_PROTOCOL_VERSION;
    };
    // No-delay and the handshake on a new connection, which ends within the scan's bound
    // however slowly the server answers: the connection ready for use, or the error's text
    // (the connection is then closed: platform::tcp_close_connection).
    std::variant<ReadyConnection, std::string> prepare_connection(platform::UniqueFd fd) const;
    // Takes in a connection the watch made (after its handshake): false when one is held
    // already (the new one is closed) or the wait was stopped.
    bool adopt_connection(ReadyConnection ready, const std::function<bool()>& stop);

    // One request on the connection held now, and its reply's payload: the next packet with the
    // reply's id (and device index), at most max_payload bytes. The socket's lock is held from
    // the request's write until its reply is in, so that the sends of other threads go out
    // between two requests, never inside one. What the server sends unasked ahead of the reply
    // is taken as the watch takes it (a device-list notice tells the layout hook). Nothing when
    // no connection is held, it has closed (it is then lost, as a send finds it), or the reply
    // does not come by deadline, or within the handshake's time-out of the bytes before it, or
    // a drop of the connection is waiting: what then comes of it later is passed over, so the
    // connection stays in step and is kept (or closed in order by the drop, the reply taken in).
    // A peer that sends what is not the SDK is lost as one that closed. `version` receives the
    // protocol version spoken on the connection.
    struct HeldReply {
        std::string payload;
        std::uint32_t version = OPENRGB_PROTOCOL_VERSION;
    };
    std::optional<HeldReply> ask_on_held_connection(std::string_view request, std::uint32_t reply_id,
                                                    std::uint32_t device_index, std::uint32_t max_payload,
                                                    std::chrono::steady_clock::time_point deadline);

    const OpenRgbLink& link() const { return link_; }

    // Whether the noted layout was read from the server the program talks to now (true while
    // none was noted).
    bool layout_current() const;
    // Whether the server the program talks to now answered its last enumeration that it has no
    // controllers.
    bool server_lists_none() const;

private:
    struct Attempt {
        SendResult result;
        bool layout_old = false;  // skipped: the layout was not read from this server
        bool notice = false;      // the server said its device list changed
        std::uint64_t connection = 0;  // the connection it went out on (or held when it could not)
    };
    Attempt send_locked(std::string_view packet, std::uint64_t seen);
    Attempt send_on_socket(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket, std::string_view packet,
                           std::uint64_t seen);
    // With a watch attached: one connect and handshake, no schedule.
    Attempt connect_once_locked(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket,
                                std::string_view packet);
    // Reads what the server sent on the cached connection, at most `rounds` times 64 KiB (the
    // rest waits in the socket: a server that floods it is read no faster than this is called);
    // false when it has closed or sent what is not the SDK.
    bool take_notices(int fd, bool& notice, int rounds);
    // Stores a new connection (the socket's lock held).
    void keep_connection_locked(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket,
                                ReadyConnection ready);
    // Waits until the unasked bytes taken in hold `want` bytes, by deadline and within the
    // handshake's time-out of each wait; false when they do not come or the connection closed
    // (`closed` then says so). The socket's lock held.
    bool take_in(int fd, std::size_t want, std::chrono::steady_clock::time_point deadline, bool& closed);
    // The held connection has closed, broken or stopped speaking the SDK (the socket's lock
    // held): reset it at once, the layout counts as old, no server counts as answering
    // (OpenRgbLink::connection_lost) and the watch looks for one.
    void lose_connection_locked(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket);
    std::optional<platform::Guarded<std::optional<platform::UniqueFd>>::Lock> lock_socket_unless(
        const std::function<bool()>& stop);

    OpenRgbLink link_;
    std::atomic<std::uint64_t> unanswered_schedules_{0};
    std::atomic<bool> layout_noted_{false};
    std::atomic<std::uint64_t> layout_epoch_{OpenRgbServerTrack::kNever};
    std::atomic<std::uint64_t> connections_{0};   // connections made so far
    // Device-list notices the server sent so far (on any connection the program held).
    std::atomic<std::uint64_t> list_changes_{0};
    // The connection and the notice count the custom-mode set holds the switches of.
    std::uint64_t switched_on_connection_ = 0;    // under OPENRGB_CUSTOM_MODE_SET's lock
    std::uint64_t switched_on_list_ = 0;          // under OPENRGB_CUSTOM_MODE_SET's lock
    std::string incoming_;                        // under OPENRGB_SOCKET's lock
    std::uint32_t held_version_ = OPENRGB_PROTOCOL_VERSION;  // the held connection's; under OPENRGB_SOCKET's lock
    // Bytes still to pass over of an unasked packet too large to keep (under OPENRGB_SOCKET's lock).
    std::uint64_t passing_over_ = 0;
    std::atomic<void (*)()> layout_hook_{nullptr};
    std::atomic<bool> watched_{false};
    std::atomic<bool> looking_{false};
    std::atomic<bool> look_now_{false};
    // The server is tried on the watch's schedule only: its handshake failed, or its connection
    // was lost before it served.
    std::atomic<bool> schedule_only_{false};
    std::atomic<bool> served_loss_{false};
    std::chrono::steady_clock::time_point held_since_{};  // under OPENRGB_SOCKET's lock
    bool asking_ = false;  // a request of ours waits for its reply; under OPENRGB_SOCKET's lock
    std::atomic<bool> dropping_{false};  // a drop waits for the socket: a re-read gives way
    std::chrono::steady_clock::time_point next_direct_try_{};  // under OPENRGB_SOCKET's lock
    platform::UniqueFd watch_wake_;               // an eventfd; made once by attach_watch()
    std::atomic<int> watch_wake_fd_{-1};          // its descriptor, for every thread
};

// The process instance, on the process's link.
OpenRgbClient& openrgb_client();

// A push scope on the process instance.
OpenRgbClient::PushScope openrgb_push_scope();

SendResult send_openrgb_packet(std::string_view packet);
SendResult openrgb_resize_zone(std::uint32_t device_index, std::uint32_t zone_index, std::uint32_t led_count);
SendResult openrgb_update_leds(std::uint32_t device_index, std::span<const RgbTriple> colours);
SendResult openrgb_update_zone_leds(std::uint32_t device_index, std::uint32_t zone_index,
                                    std::span<const RgbTriple> colours);
void reset_openrgb_custom_modes();
void note_openrgb_layout(const std::vector<argb_records::ArgbDevice>& devices);
// Resets the process's connection to the server (the internal server ended, or the program stops).
void drop_openrgb_connection();
bool openrgb_layout_current();

}  // namespace halvex::argb_hardware
