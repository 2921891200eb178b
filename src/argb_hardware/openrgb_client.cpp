#include "argb_hardware/openrgb_client.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "argb_hardware/openrgb_handshake.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "argb_hardware/openrgb_reply.hpp"
#include "platform/log_line.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::argb_hardware {
namespace {

constexpr std::uint32_t kDeviceListUpdated = 100;
// What is kept of the server's unasked packets at most, header included; a packet that cannot
// fit is passed over as it streams in.
constexpr std::size_t kIncomingLimit = 64 * 1024;
// How long a wait for the socket's lock goes before it asks again whether to stop.
constexpr std::chrono::milliseconds kSocketWaitSlice{50};
// What one look of the watch reads of the server's unasked packets at most, in rounds of
// kIncomingLimit; a send or a request reads one round before it writes.
constexpr int kWatchReadRounds = 4;

// The push scope open on this thread, if any (the innermost; only the outermost counts).
thread_local const OpenRgbClient::PushScope* t_push_scope = nullptr;

}  // namespace

OpenRgbClient::PushScope::PushScope(OpenRgbClient& client)
    : client_(&client), start_(client.unanswered_schedules()), outer_(t_push_scope) {
    // An outer scope on the same client keeps its own start.
    for (const PushScope* s = outer_; s; s = s->outer_)
        if (s->client_ == client_) {
            start_ = s->start_;
            break;
        }
    t_push_scope = this;
}

OpenRgbClient::PushScope::~PushScope() { t_push_scope = outer_; }

bool OpenRgbClient::layout_current() const {
    if (!layout_noted_.load()) return true;
    const std::uint64_t read_in = layout_epoch_.load();
    return read_in != OpenRgbServerTrack::kNever && read_in == link_.track->epoch.load();
}

bool OpenRgbClient::server_lists_none() const {
    return link_.track->listed_none_epoch.load() == link_.track->epoch.load();
}

bool OpenRgbClient::take_notices(int fd, bool& notice, int rounds) {
    // A full buffer always holds a whole packet or bytes to pass over, so each round frees
    // room; the rounds go on while the last one filled it, up to `rounds`.
    for (int round = 1;; ++round) {
        const bool open = platform::tcp_take_waiting(fd, incoming_, kIncomingLimit);
        const bool filled = incoming_.size() >= kIncomingLimit;
        std::size_t at = 0;
        for (;;) {
            if (passing_over_ > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(passing_over_, incoming_.size() - at));
                at += n;
                passing_over_ -= n;
                if (passing_over_ > 0) break;
                continue;
            }
            if (incoming_.size() - at < OPENRGB_HEADER_SIZE) break;
            unsigned char bytes[OPENRGB_HEADER_SIZE];
            std::memcpy(bytes, incoming_.data() + at, sizeof bytes);
            // Not the SDK: nothing after it can be read in step, and its size means nothing.
            if (!has_openrgb_magic(bytes)) return false;
            const OpenRgbPacketHeader header = parse_header(bytes);
            const std::uint32_t id = header.packet_id, size = header.payload_size;
            at += OPENRGB_HEADER_SIZE;
            if (OPENRGB_HEADER_SIZE + std::uint64_t{size} > kIncomingLimit) {
                // It can never be kept whole: its payload is passed over as it comes.
                passing_over_ = size;
                continue;
            }
            if (incoming_.size() - at < size) {
                at -= OPENRGB_HEADER_SIZE;  // the rest is still on its way
                break;
            }
            if (id == kDeviceListUpdated) {
                notice = true;
                list_changes_.fetch_add(1);
            }
            at += size;
        }
        incoming_.erase(0, at);
        if (!open) return false;
        if (!filled || round >= rounds) return true;
    }
}

std::variant<OpenRgbClient::ReadyConnection, std::string> OpenRgbClient::prepare_connection(platform::UniqueFd fd) const {
    // However the server trickles its answer, the handshake ends within the scan's bound.
    ReadyConnection ready;
    auto shaken =
        openrgb_handshake_on(link_, std::move(fd), std::chrono::steady_clock::now() + link_.scan_limits.budget, &ready.version);
    if (auto* err = std::get_if<std::string>(&shaken)) return std::move(*err);
    ready.fd = std::move(std::get<platform::UniqueFd>(shaken));
    return ready;
}

OpenRgbClient::Attempt OpenRgbClient::send_locked(std::string_view packet, std::uint64_t seen) {
    auto socket = OPENRGB_SOCKET.lock();
    if (socket.poisoned()) {
        Attempt a;
        a.result = std::string(POISONED_LOCK_TEXT);
        return a;
    }
    Attempt a = send_on_socket(socket, packet, seen);
    // Still under the socket's lock: the connection the packet went out on (or that was held
    // when it could not).
    a.connection = connections_.load();
    return a;
}

OpenRgbClient::Attempt OpenRgbClient::send_on_socket(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket,
                                                     std::string_view packet, std::uint64_t seen) {
    Attempt a;
    if (*socket) {
        // A peer that has closed still accepts the first write here; look (taking what it
        // sent unasked) before writing, so that the packet goes out on a new connection
        // instead of being lost.
        const int fd = (*socket)->get();
        if (take_notices(fd, a.notice, 1)) {
            if (!layout_current()) {
                a.layout_old = true;
                a.result = std::string(LAYOUT_NOT_READ_TEXT);
                return a;
            }
            if (platform::tcp_write_all(fd, packet).empty()) return a;
        }
        // Gone: reset at once, and whatever was read of that server is old now.
        lose_connection_locked(socket);
    }
    if (watched()) return connect_once_locked(socket, packet);
    if (unanswered_schedules() != seen) {
        a.result = std::string(SERVER_NOT_ANSWERING_TEXT);
        return a;
    }

    ReconnectPlan plan;
    plan.first_connect = link_.timings.first_connect;
    plan.last_connect = link_.timings.last_connect;
    plan.unanswered = [this] { note_unanswered_schedule(); };
    std::string refused;  // the last try's error
    auto fd = run_reconnect_schedule(link_, plan, [&](milliseconds connect_timeout) -> ReconnectTry {
        auto connected = link_.connect_within(connect_timeout);
        if (auto* taken = std::get_if<platform::UniqueFd>(&connected)) return {std::move(*taken), true};
        refused = std::get<std::string>(connected);
        return {};
    });
    if (!fd) {
        a.result = refused;
        return a;
    }
    auto shaken = prepare_connection(std::move(*fd));
    if (auto* err = std::get_if<std::string>(&shaken)) {
        // Something took the connection but did not speak the protocol: no server answered.
        note_unanswered_schedule();
        a.result = *err;
        return a;
    }
    auto ready = std::move(std::get<ReadyConnection>(shaken));
    if (!layout_current()) {
        // Kept: the packets after the new reading of the catalog go out on it.
        keep_connection_locked(socket, std::move(ready));
        a.layout_old = true;
        a.result = std::string(LAYOUT_NOT_READ_TEXT);
        return a;
    }
    if (!platform::tcp_write_all(ready.fd.get(), packet).empty()) {
        platform::tcp_close_connection(std::move(ready.fd));
        a.result = std::string(PACKET_NOT_SENT_TEXT);
        return a;
    }
    keep_connection_locked(socket, std::move(ready));
    return a;
}

OpenRgbClient::Attempt OpenRgbClient::connect_once_locked(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket,
                                                          std::string_view packet) {
    Attempt a;
    const auto now = std::chrono::steady_clock::now();
    if (looking()) {
        // A server that came back is taken by the first send that finds it; the connects
        // are spaced out (no try at all after a failed handshake or a connection that did not
        // serve), so that sends that find nobody cost nothing: the watch looks meanwhile.
        ask_to_look_now();
        if (schedule_only_.load() || now < next_direct_try_) {
            a.result = std::string(SERVER_LOOKED_FOR_TEXT);
            return a;
        }
    }
    next_direct_try_ = now + kOpenRgbNoServerTryGap;
    auto connected = link_.connect_within(link_.timings.first_connect);
    auto* fd = std::get_if<platform::UniqueFd>(&connected);
    if (!fd) {
        start_looking();
        a.result = std::get<std::string>(connected);
        return a;
    }
    auto shaken = prepare_connection(std::move(*fd));
    if (auto* err = std::get_if<std::string>(&shaken)) {
        // Not tried again by the next send: the watch's schedule tries it.
        note_unanswered_schedule();
        note_handshake_failed();
        a.result = *err;
        return a;
    }
    keep_connection_locked(socket, std::move(std::get<ReadyConnection>(shaken)));
    if (!layout_current()) {
        a.layout_old = true;
        a.result = std::string(LAYOUT_NOT_READ_TEXT);
        return a;
    }
    if (!platform::tcp_write_all((*socket)->get(), packet).empty()) {
        lose_connection_locked(socket);
        a.result = std::string(PACKET_NOT_SENT_TEXT);
    }
    return a;
}

void OpenRgbClient::keep_connection_locked(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket,
                                           ReadyConnection ready) {
    incoming_.clear();
    passing_over_ = 0;
    connections_.fetch_add(1);
    if (*socket) platform::tcp_close_connection(std::move(**socket));
    *socket = std::move(ready.fd);
    held_version_ = ready.version;
    held_since_ = std::chrono::steady_clock::now();
    looking_.store(false);
    schedule_only_.store(false);
    wake_watch();
}

void OpenRgbClient::lose_connection_locked(platform::Guarded<std::optional<platform::UniqueFd>>::Lock& socket) {
    // Whether it served, before the layout counts as old: a peer that closes (or stops speaking
    // the SDK) soon after its handshake, before its catalog could be read, or in answer to a
    // request, is looked for on the watch's growing pauses, whatever it answered before.
    const bool served = *socket && !asking_ && layout_noted_.load() && layout_current() &&
                        std::chrono::steady_clock::now() - held_since_ >= link_.timings.served_hold;
    served_loss_.store(served);
    if (!served) schedule_only_.store(true);
    // The watch is woken before the socket closes: its wait on this connection must not hold
    // the socket open (the reset that frees the server's port goes out with the last close).
    if (watched()) looking_.store(true);
    wake_watch();
    // The server has closed first (or the connection broke): reset, so that its port is free.
    if (*socket) platform::tcp_close_connection(std::move(**socket));
    *socket = std::nullopt;
    link_.track->server_gone();
    if (link_.connection_lost) link_.connection_lost();
}

SendResult OpenRgbClient::send_openrgb_packet(std::string_view packet) { return send_openrgb_packet_on(packet, nullptr); }

SendResult OpenRgbClient::send_openrgb_packet_on(std::string_view packet, std::uint64_t* connection) {
    // What counts as "already unanswered": schedules ended since the push began, or since
    // this send started waiting for the socket.
    std::uint64_t seen = unanswered_schedules();
    for (const PushScope* s = t_push_scope; s; s = s->outer_)
        if (s->client_ == this) {
            seen = s->start_;
            break;
        }
    Attempt a = send_locked(packet, seen);
    if (connection) *connection = a.connection;
    if (a.layout_old || a.notice)
        if (auto hook = layout_hook_.load()) hook();
    return std::move(a.result);
}

void OpenRgbClient::drop_connection() {
    link_.track->server_gone();
    if (link_.connection_dropped) link_.connection_dropped();
    // The stop and the module install do not wait for a send that makes a connection (it holds
    // the lock through its handshake): such a connection ends with the process at the stop, and
    // with the server the install stops next (the watch then lets it go as any connection whose
    // server closed). A re-read under way gives way at once.
    dropping_.store(true);
    auto socket = OPENRGB_SOCKET.try_lock_for(std::chrono::milliseconds(100));
    dropping_.store(false);
    if (socket && !socket->poisoned()) {
        // While the watch runs (at the install), it looks for the server that comes next.
        start_looking();
        // In order while the server is up; reset when it has gone first.
        if (**socket) platform::tcp_close_connection(std::move(***socket));
        **socket = std::nullopt;
    } else {
        platform::write_stderr_line(std::string("[ARGB Engine] The connection to the gone OpenRGB server was left to ") +
                                    (socket ? "its poisoned lock" : "the sender that held it for over 100 ms"));
    }
}

bool OpenRgbClient::attach_watch() {
    if (watched()) return true;
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return false;
    watch_wake_ = std::move(wake);
    watch_wake_fd_.store(watch_wake_.get());
    watched_.store(true);
    return true;
}

void OpenRgbClient::wake_watch() const {
    const int fd = watch_wake_fd_.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void OpenRgbClient::start_looking() {
    if (!watched()) return;
    looking_.store(true);
    wake_watch();
}

void OpenRgbClient::note_handshake_failed() {
    schedule_only_.store(true);
    start_looking();
}

void OpenRgbClient::note_own_server_started() {
    schedule_only_.store(false);
    if (looking()) ask_to_look_now();
}

void OpenRgbClient::ask_to_look_now() {
    // A server whose handshake failed, or whose connection did not serve, is tried again on the
    // watch's schedule only.
    if (schedule_only_.load()) return;
    look_now_.store(true);
    wake_watch();
}

std::optional<platform::Guarded<std::optional<platform::UniqueFd>>::Lock> OpenRgbClient::lock_socket_unless(
    const std::function<bool()>& stop) {
    while (!stop()) {
        auto socket = OPENRGB_SOCKET.try_lock_for(kSocketWaitSlice);
        if (!socket) continue;
        if (socket->poisoned()) return std::nullopt;
        return socket;
    }
    return std::nullopt;
}

std::optional<std::optional<OpenRgbClient::HeldConnection>> OpenRgbClient::held_connection(
    const std::function<bool()>& stop) {
    auto socket = lock_socket_unless(stop);
    if (!socket) return std::nullopt;
    if (!**socket) return std::optional<HeldConnection>{};
    return std::optional<HeldConnection>{HeldConnection{(**socket)->get(), connections_.load()}};
}

std::optional<OpenRgbClient::ConnectionCheck> OpenRgbClient::check_connection(std::uint64_t number,
                                                                              const std::function<bool()>& stop) {
    auto socket = lock_socket_unless(stop);
    if (!socket) return std::nullopt;
    ConnectionCheck check;
    if (!**socket || connections_.load() != number) return check;
    if (!take_notices((**socket)->get(), check.notice, kWatchReadRounds)) {
        lose_connection_locked(*socket);
        check.closed = true;
    }
    return check;
}

bool OpenRgbClient::adopt_connection(ReadyConnection ready, const std::function<bool()>& stop) {
    auto socket = lock_socket_unless(stop);
    if (!socket || **socket) {
        platform::tcp_close_connection(std::move(ready.fd));
        return false;
    }
    keep_connection_locked(*socket, std::move(ready));
    return true;
}

bool OpenRgbClient::take_in(int fd, std::size_t want, std::chrono::steady_clock::time_point deadline, bool& closed) {
    const auto stall_until = [this] { return std::chrono::steady_clock::now() + link_.timings.handshake_io; };
    auto stalled = stall_until();
    while (incoming_.size() < want) {
        if (dropping_.load()) return false;
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::ceil<milliseconds>(std::min(deadline, stalled) - now);
        if (left.count() <= 0) return false;  // nothing within the time-out, or the deadline passed
        pollfd waiting{fd, POLLIN, 0};
        // In slices, so that a drop waiting for the socket is seen.
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min(left, kSocketWaitSlice).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) continue;
        stalled = stall_until();
        if (!platform::tcp_take_waiting(fd, incoming_, std::max(want, kIncomingLimit))) {
            closed = true;
            return false;
        }
    }
    return true;
}

std::optional<OpenRgbClient::HeldReply> OpenRgbClient::ask_on_held_connection(std::string_view request, std::uint32_t reply_id,
                                                                               std::uint32_t device_index,
                                                                               std::uint32_t max_payload,
                                                                               std::chrono::steady_clock::time_point deadline) {
    bool notice = false;
    std::optional<HeldReply> reply;
    {
        auto socket = OPENRGB_SOCKET.lock();
        if (socket.poisoned() || !*socket) return std::nullopt;
        const int fd = (*socket)->get();
        bool closed = !take_notices(fd, notice, 1) || !platform::tcp_write_all(fd, request).empty();
        // From here on a loss is the server's answer to this request.
        asking_ = !closed;
        // What came ahead of the reply is taken in, and passed over as the watch passes it over.
        for (int passed = 0; !closed && passed <= OPENRGB_MAX_PASSED_PACKETS; ++passed) {
            while (passing_over_ > 0 && !closed) {
                if (incoming_.empty() && !take_in(fd, 1, deadline, closed)) break;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(passing_over_, incoming_.size()));
                incoming_.erase(0, n);
                passing_over_ -= n;
            }
            if (passing_over_ > 0 || !take_in(fd, OPENRGB_HEADER_SIZE, deadline, closed)) break;
            unsigned char head[OPENRGB_HEADER_SIZE];
            std::memcpy(head, incoming_.data(), sizeof head);
            if (!has_openrgb_magic(head)) {
                // Not the SDK: nothing on this connection can be read in step any more; it is
                // lost as a connection the server closed.
                closed = true;
                break;
            }
            const OpenRgbPacketHeader header = parse_header(head);
            const bool asked = header.packet_id == reply_id && header.device_index == device_index;
            const std::uint64_t whole = OPENRGB_HEADER_SIZE + std::uint64_t{header.payload_size};
            if (header.payload_size > (asked ? max_payload : OPENRGB_MAX_PASSED_PAYLOAD)) {
                incoming_.erase(0, OPENRGB_HEADER_SIZE);
                passing_over_ = header.payload_size;
                if (asked) break;  // too large to take: passed over as it comes
                continue;
            }
            // A reply still on its way when the wait ends stays taken in: the watch passes over
            // the rest of it as an unasked packet.
            if (!take_in(fd, static_cast<std::size_t>(whole), deadline, closed)) break;
            if (asked) {
                reply = HeldReply{incoming_.substr(OPENRGB_HEADER_SIZE, header.payload_size), held_version_};
                incoming_.erase(0, static_cast<std::size_t>(whole));
                break;
            }
            if (header.packet_id == kDeviceListUpdated) {
                notice = true;
                list_changes_.fetch_add(1);
            }
            incoming_.erase(0, static_cast<std::size_t>(whole));
        }
        if (closed) lose_connection_locked(socket);
        asking_ = false;
    }
    if (notice)
        if (auto hook = layout_hook_.load()) hook();
    return reply;
}

SendResult OpenRgbClient::openrgb_resize_zone(std::uint32_t device_index, std::uint32_t zone_index,
                                              std::uint32_t led_count) {
    return send_openrgb_packet(build_resize_zone(device_index, zone_index, led_count));
}

SendResult OpenRgbClient::openrgb_update_leds(std::uint32_t device_index, std::span<const RgbTriple> colours) {
    if (colours.empty()) return std::nullopt;
    openrgb_set_custom_mode(device_index);
    return send_openrgb_packet(build_update_leds(device_index, colours));
}

SendResult OpenRgbClient::openrgb_update_zone_leds(std::uint32_t device_index, std::uint32_t zone_index,
                                                   std::span<const RgbTriple> colours) {
    if (colours.empty()) return std::nullopt;
    openrgb_set_custom_mode(device_index);
    return send_openrgb_packet(build_update_zone_leds(device_index, zone_index, colours));
}

void OpenRgbClient::openrgb_set_custom_mode(std::uint32_t device_index) {
    auto set = OPENRGB_CUSTOM_MODE_SET.lock();
    if (set.poisoned()) return;
    // Once per connection and device list: a new connection may be a server that came back in
    // its own modes, a changed list holds controllers made anew in theirs.
    auto same_connection = [&] {
        const std::uint64_t now = connections_.load(), list = list_changes_.load();
        if (switched_on_connection_ == now && switched_on_list_ == list) return;
        set->clear();
        switched_on_connection_ = now;
        switched_on_list_ = list;
    };
    same_connection();
    if (set->count(device_index)) return;
    const std::uint64_t list = switched_on_list_;
    std::uint64_t went_on = 0;
    const SendResult sent = send_openrgb_packet_on(build_set_custom_mode(device_index), &went_on);
    // Not sent at all while the layout is old: the switch goes out with the next update.
    if (sent && *sent == LAYOUT_NOT_READ_TEXT) return;
    // The switch may have opened the connection it went out on.
    same_connection();
    // A connection made since (the watch found a server while the switch went out on the
    // connection before, or found none) has not seen it: the next update switches the device
    // there.
    if (switched_on_connection_ != went_on) return;
    // A notice taken meanwhile may have been sent after the switch reached the controllers the
    // server then replaced: the next update switches the device again.
    if (switched_on_list_ != list) return;
    set->insert(device_index);
}

void OpenRgbClient::note_openrgb_layout(const std::vector<argb_records::ArgbDevice>& devices) {
    bool read = false;
    for (const auto& d : devices) read = read || d.openrgb_zone_leds.has_value();
    layout_epoch_.store(read ? link_.track->described_epoch.load() : OpenRgbServerTrack::kNever);
    layout_noted_.store(true);
}

void OpenRgbClient::reset_openrgb_custom_modes() {
    auto set = OPENRGB_CUSTOM_MODE_SET.lock();
    if (!set.poisoned()) set->clear();
}

OpenRgbClient& openrgb_client() {
    static OpenRgbClient instance(process_openrgb_link());
    return instance;
}

OpenRgbClient::PushScope openrgb_push_scope() { return OpenRgbClient::PushScope(openrgb_client()); }

SendResult send_openrgb_packet(std::string_view packet) { return openrgb_client().send_openrgb_packet(packet); }
SendResult openrgb_resize_zone(std::uint32_t device_index, std::uint32_t zone_index, std::uint32_t led_count) {
    return openrgb_client().openrgb_resize_zone(device_index, zone_index, led_count);
}
SendResult openrgb_update_leds(std::uint32_t device_index, std::span<const RgbTriple> colours) {
    return openrgb_client().openrgb_update_leds(device_index, colours);
}
SendResult openrgb_update_zone_leds(std::uint32_t device_index, std::uint32_t zone_index,
                                    std::span<const RgbTriple> colours) {
    return openrgb_client().openrgb_update_zone_leds(device_index, zone_index, colours);
}
void reset_openrgb_custom_modes() { openrgb_client().reset_openrgb_custom_modes(); }
void note_openrgb_layout(const std::vector<argb_records::ArgbDevice>& devices) {
    openrgb_client().note_openrgb_layout(devices);
}
void drop_openrgb_connection() { openrgb_client().drop_connection(); }
bool openrgb_layout_current() { return openrgb_client().layout_current(); }

}  // namespace halvex::argb_hardware
