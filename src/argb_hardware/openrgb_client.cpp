#include "argb_hardware/openrgb_client.hpp"

#include "argb_hardware/openrgb_handshake.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::argb_hardware {
namespace {

// Index 1 carries the second memory module the enumeration makes up; it is not switched
// unless the server described another kind of device there.
constexpr std::uint32_t kMemoryPairIndex = 1;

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

SendResult OpenRgbClient::send_openrgb_packet(std::string_view packet) {
    // What counts as "already unanswered": schedules ended since the push began, or since
    // this send started waiting for the socket.
    std::uint64_t seen = unanswered_schedules();
    for (const PushScope* s = t_push_scope; s; s = s->outer_)
        if (s->client_ == this) {
            seen = s->start_;
            break;
        }

    auto socket = OPENRGB_SOCKET.lock();
    if (socket.poisoned()) return std::string(POISONED_LOCK_TEXT);
    if (*socket) {
        // A peer that has closed still accepts the first write here; look before writing so
        // that the packet goes out on a new connection instead of being lost.
        const int fd = (*socket)->get();
        if (!platform::tcp_peer_closed(fd) && platform::tcp_write_all(fd, packet).empty()) return std::nullopt;
        *socket = std::nullopt;
    }
    if (unanswered_schedules() != seen) return std::string(SERVER_NOT_ANSWERING_TEXT);

    auto connected = link_.connect_within(link_.timings.first_connect);
    if (std::holds_alternative<std::string>(connected)) {
        link_.ask_for_server();
        for (int attempt = 0; attempt < link_.timings.retry_attempts; ++attempt) {
            link_.pause(link_.timings.retry_sleep);
            connected = link_.connect_within(link_.timings.retry_connect);
            if (std::holds_alternative<platform::UniqueFd>(connected)) break;
        }
        if (std::holds_alternative<std::string>(connected)) {
            connected = link_.connect_within(link_.timings.last_connect);
            if (auto* err = std::get_if<std::string>(&connected)) {
                note_unanswered_schedule();
                return *err;
            }
        }
    }
    auto fd = std::move(std::get<platform::UniqueFd>(connected));
    platform::tcp_set_no_delay(fd.get());
    // However the server trickles its answer, the handshake ends within the scan's bound.
    auto shaken = openrgb_handshake(std::move(fd), link_.timings.handshake_io,
                                    std::chrono::steady_clock::now() + link_.scan_limits.budget);
    if (auto* err = std::get_if<std::string>(&shaken)) {
        // Something took the connection but did not speak the protocol: no server answered.
        note_unanswered_schedule();
        return *err;
    }
    auto ready = std::move(std::get<platform::UniqueFd>(shaken));
    if (!platform::tcp_write_all(ready.get(), packet).empty()) return std::string(PACKET_NOT_SENT_TEXT);
    *socket = std::move(ready);
    return std::nullopt;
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
    if (device_index == kMemoryPairIndex && !switch_index_one_.load()) return;
    auto set = OPENRGB_CUSTOM_MODE_SET.lock();
    if (set.poisoned() || set->count(device_index)) return;
    (void)send_openrgb_packet(build_set_custom_mode(device_index));
    set->insert(device_index);
}

void OpenRgbClient::note_openrgb_layout(const std::vector<argb_records::ArgbDevice>& devices) {
    bool other = false;
    for (const auto& d : devices)
        if (d.openrgb_zone_leds && d.openrgb_index == kMemoryPairIndex && d.category != "dram") other = true;
    switch_index_one_.store(other);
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

}  // namespace halvex::argb_hardware
