#include "argb_hardware/openrgb_client.hpp"

#include "argb_hardware/openrgb_handshake.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "platform/log_line.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::argb_hardware {
namespace {

constexpr std::uint32_t kDeviceListUpdated = 100;
// What is kept of the server's unasked packets at most; a stream that exceeds it is dropped.
constexpr std::size_t kIncomingLimit = 64 * 1024;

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

bool OpenRgbClient::take_notices(int fd, bool& notice) {
    if (!platform::tcp_take_waiting(fd, incoming_, kIncomingLimit)) return false;
    std::size_t at = 0;
    while (incoming_.size() - at >= OPENRGB_HEADER_SIZE) {
        const auto* head = reinterpret_cast<const unsigned char*>(incoming_.data() + at);
        const std::uint32_t id = read_u32(head + 8), size = read_u32(head + 12);
        if (size > kIncomingLimit) {
            // Not a packet this client can follow: forget the stream so far.
            incoming_.clear();
            return true;
        }
        if (incoming_.size() - at < OPENRGB_HEADER_SIZE + size) break;
        if (id == kDeviceListUpdated) notice = true;
        at += OPENRGB_HEADER_SIZE + size;
    }
    incoming_.erase(0, at);
    return true;
}

OpenRgbClient::Attempt OpenRgbClient::send_locked(std::string_view packet, std::uint64_t seen) {
    Attempt a;
    auto socket = OPENRGB_SOCKET.lock();
    if (socket.poisoned()) {
        a.result = std::string(POISONED_LOCK_TEXT);
        return a;
    }
    if (*socket) {
        // A peer that has closed still accepts the first write here; look (taking what it
        // sent unasked) before writing, so that the packet goes out on a new connection
        // instead of being lost.
        const int fd = (*socket)->get();
        if (take_notices(fd, a.notice)) {
            if (!layout_current()) {
                a.layout_old = true;
                a.result = std::string(LAYOUT_NOT_READ_TEXT);
                return a;
            }
            if (platform::tcp_write_all(fd, packet).empty()) return a;
        }
        // Gone: reset at once, and whatever was read of that server is old now.
        *socket = std::nullopt;
        link_.track->server_gone();
    }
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
    platform::tcp_set_no_delay(fd->get());
    // However the server trickles its answer, the handshake ends within the scan's bound.
    auto shaken = openrgb_handshake(std::move(*fd), link_.timings.handshake_io,
                                    std::chrono::steady_clock::now() + link_.scan_limits.budget);
    if (auto* err = std::get_if<std::string>(&shaken)) {
        // Something took the connection but did not speak the protocol: no server answered.
        note_unanswered_schedule();
        a.result = *err;
        return a;
    }
    auto ready = std::move(std::get<platform::UniqueFd>(shaken));
    incoming_.clear();
    if (!layout_current()) {
        // Kept: the packets after the new reading of the catalog go out on it.
        connections_.fetch_add(1);
        *socket = std::move(ready);
        a.layout_old = true;
        a.result = std::string(LAYOUT_NOT_READ_TEXT);
        return a;
    }
    if (!platform::tcp_write_all(ready.get(), packet).empty()) {
        a.result = std::string(PACKET_NOT_SENT_TEXT);
        return a;
    }
    connections_.fetch_add(1);
    *socket = std::move(ready);
    return a;
}

SendResult OpenRgbClient::send_openrgb_packet(std::string_view packet) {
    // What counts as "already unanswered": schedules ended since the push began, or since
    // this send started waiting for the socket.
    std::uint64_t seen = unanswered_schedules();
    for (const PushScope* s = t_push_scope; s; s = s->outer_)
        if (s->client_ == this) {
            seen = s->start_;
            break;
        }
    Attempt a = send_locked(packet, seen);
    if (a.layout_old || a.notice)
        if (auto hook = layout_hook_.load()) hook();
    return std::move(a.result);
}

void OpenRgbClient::drop_connection() {
    link_.track->server_gone();
    // A sender in the middle of a reconnect holds the lock; its socket is not this one.
    auto socket = OPENRGB_SOCKET.try_lock_for(std::chrono::milliseconds(100));
    if (socket && !socket->poisoned()) **socket = std::nullopt;
    else
        platform::write_stderr_line(std::string("[ARGB Engine] The connection to the gone OpenRGB server was left to ") +
                                    (socket ? "its poisoned lock" : "the sender that held it for over 100 ms"));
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
    // Once per connection: a new connection may be a server that came back in its own modes.
    auto same_connection = [&] {
        const std::uint64_t now = connections_.load();
        if (switched_on_connection_ == now) return;
        set->clear();
        switched_on_connection_ = now;
    };
    same_connection();
    if (set->count(device_index)) return;
    const SendResult sent = send_openrgb_packet(build_set_custom_mode(device_index));
    // Not sent at all while the layout is old: the switch goes out with the next update.
    if (sent && *sent == LAYOUT_NOT_READ_TEXT) return;
    // The switch may have opened the connection it went out on.
    same_connection();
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
