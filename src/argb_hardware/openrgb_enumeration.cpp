#include "argb_hardware/openrgb_enumeration.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_device_records.hpp"
#include "argb_hardware/openrgb_handshake.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "argb_hardware/openrgb_reply.hpp"
#include "argb_records/led_limits.hpp"

namespace halvex::argb_hardware {
namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

// Connect, no-delay and the handshake, which must end by deadline; nothing when any of them
// fails.
std::optional<UniqueFd> open_connection(const OpenRgbLink& link, milliseconds connect_timeout, Clock::time_point deadline,
                                        std::uint32_t* agreed_version = nullptr) {
    auto connected = link.connect_within(connect_timeout);
    auto* fd = std::get_if<UniqueFd>(&connected);
    if (!fd) return std::nullopt;
    auto shaken = openrgb_handshake_on(link, std::move(*fd), deadline, agreed_version);
    if (auto* ready = std::get_if<UniqueFd>(&shaken)) return std::move(*ready);
    return std::nullopt;
}

// A connection of the scan, ended gently (platform::tcp_close_connection) whatever became of
// its request.
struct ScanConnection {
    UniqueFd fd;
    ~ScanConnection() { platform::tcp_close_connection(std::move(fd)); }
};

// The count's connection, and when the scan must end: the budget runs from the moment a
// server first took a connection, so a server that takes connections and then trickles or
// withholds its handshake ends the retries with it.
struct CountConnection {
    UniqueFd fd;
    Clock::time_point deadline;
};

std::optional<CountConnection> open_count_connection(const OpenRgbLink& link) {
    std::optional<Clock::time_point> deadline;
    ReconnectPlan plan;
    plan.first_connect = link.timings.enumeration_connect;
    plan.stop = [&] { return deadline && Clock::now() >= *deadline; };
    plan.unanswered = [&] { link.note_unanswered(); };
    auto fd = run_reconnect_schedule(link, plan, [&](milliseconds connect_timeout) -> ReconnectTry {
        auto connected = link.connect_within(connect_timeout);
        auto* fd = std::get_if<UniqueFd>(&connected);
        if (!fd) return {};
        if (!deadline) deadline = Clock::now() + link.scan_limits.budget;
        auto shaken = openrgb_handshake_on(link, std::move(*fd), *deadline);
        if (auto* ready = std::get_if<UniqueFd>(&shaken)) return {std::move(*ready), true};
        return {std::nullopt, true};
    });
    if (!fd) return std::nullopt;
    return CountConnection{std::move(*fd), *deadline};
}

// Sends one request and reads its reply's header by deadline; nothing on any failure.
std::optional<OpenRgbPacketHeader> request(int fd, const std::string& packet, std::uint32_t packet_id,
                                           Clock::time_point deadline) {
    if (!platform::tcp_write_all(fd, packet).empty()) return std::nullopt;
    return read_openrgb_reply_header(fd, packet_id, deadline);
}

// The declared count, and when the scan must end.
struct ControllerCount {
    std::uint32_t count = 0;
    Clock::time_point deadline;
    std::uint64_t epoch = 0;  // of the server that answered
};

std::optional<ControllerCount> controller_count(const OpenRgbLink& link) {
    auto connection = open_count_connection(link);
    if (!connection) return std::nullopt;
    const std::uint64_t epoch = link.track->epoch.load();
    const ScanConnection ending{std::move(connection->fd)};
    const int fd = ending.fd.get();
    const Clock::time_point deadline = connection->deadline;
    platform::tcp_set_timeouts(fd, link.timings.handshake_io);
    auto header = request(fd, build_request_controller_count(), openrgb_packet::REQUEST_CONTROLLER_COUNT, deadline);
    if (!header || header->payload_size != 4) return std::nullopt;
    unsigned char count[4];
    if (!platform::tcp_read_exact_until(fd, count, sizeof count, deadline).empty()) return std::nullopt;
    return ControllerCount{read_u32(count), deadline, epoch};
}

struct Description {
    std::vector<unsigned char> payload;
    std::uint32_t protocol_version = OPENRGB_PROTOCOL_VERSION;  // the layout it is in
};

// Controller i's description, or nothing when any step fails. bytes_left is what the scan may
// still read of descriptions; a description larger than that ends the scan (out_of_room).
std::optional<Description> controller_description(const OpenRgbLink& link, std::uint32_t i, Clock::time_point deadline,
                                                  std::size_t bytes_left, bool& out_of_room) {
    Description d;
    auto opened = open_connection(link, link.timings.enumeration_connect, deadline, &d.protocol_version);
    if (!opened) return std::nullopt;
    const ScanConnection ending{std::move(*opened)};
    const UniqueFd* fd = &ending.fd;
    platform::tcp_set_timeouts(fd->get(), link.timings.request_io);
    if (Clock::now() >= deadline) return std::nullopt;
    auto header =
        request(fd->get(), build_request_controller_data(i), openrgb_packet::REQUEST_CONTROLLER_DATA, deadline);
    if (!header || header->payload_size < 8 || header->payload_size > MAX_OPENRGB_DESCRIPTION_BYTES) return std::nullopt;
    if (header->payload_size > bytes_left) {
        out_of_room = true;
        return std::nullopt;
    }
    d.payload.assign(header->payload_size, 0);
    if (!platform::tcp_read_exact_until(fd->get(), d.payload.data(), d.payload.size(), deadline).empty())
        return std::nullopt;
    return d;
}

// How a scan asks for one controller's description (see controller_description); nothing
// when the request failed.
using Describe = std::function<std::optional<Description>(std::uint32_t i, Clock::time_point deadline,
                                                            std::size_t bytes_left, bool& out_of_room)>;

// The controllers' descriptions, read with `describe` from index 0 on, as devices; a scan that
// reaches a limit (count, time, bytes) keeps what it has read. `skip_failed` says whether a
// controller whose request failed is passed over (else the scan ends there and gives nothing).
OpenRgbDevices read_controllers(const OpenRgbLink& link, const ControllerCount& declared, const Describe& describe,
                                bool skip_failed) {
    const std::uint32_t count = std::min(declared.count, link.scan_limits.max_controllers);
    std::size_t bytes_left = link.scan_limits.max_description_bytes_total;
    std::vector<argb_records::ArgbDevice> devices;
    std::uint32_t memory_modules = 0;
    std::uint32_t leds_left = argb_records::MAX_TOTAL_LEDS;
    std::uint32_t zones_left = argb_records::MAX_TOTAL_ZONES;
    bool memory_seen = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Clock::now() >= declared.deadline) break;
        bool out_of_room = false;
        auto description = describe(i, declared.deadline, bytes_left, out_of_room);
        if (out_of_room) break;
        if (description) bytes_left -= description->payload.size();
        if (!description) {
            if (!skip_failed) return std::nullopt;
            if (i == 1 && memory_seen) devices.push_back(made_up_second_memory_module(memory_modules));
            continue;
        }
        auto parsed = parse_openrgb_description(description->payload, description->protocol_version);
        memory_seen = memory_seen || parsed.memory_hint;
        if (parsed.controller) devices.push_back(openrgb_device_from(*parsed.controller, i, memory_modules, leds_left, zones_left));
    }
    if (devices.empty()) return std::nullopt;
    return devices;
}

}  // namespace

OpenRgbDevices enumerate_openrgb_devices(const OpenRgbLink& link) {
    const auto declared = controller_count(link);
    link.track->listed_none_epoch.store(declared && declared->count == 0 ? declared->epoch
                                                                          : OpenRgbServerTrack::kNever);
    if (!declared || declared->count == 0) return std::nullopt;
    auto devices = read_controllers(
        link, *declared,
        [&link](std::uint32_t i, Clock::time_point deadline, std::size_t bytes_left, bool& out_of_room) {
            return controller_description(link, i, deadline, bytes_left, out_of_room);
        },
        true);
    if (devices) link.track->described_epoch.store(declared->epoch);
    return devices;
}

OpenRgbDevices reread_openrgb_devices(OpenRgbClient& client, bool* none_described) {
    const OpenRgbLink& link = client.link();
    const auto deadline = Clock::now() + link.scan_limits.budget;
    const std::uint64_t epoch = link.track->epoch.load();
    // A count reply of any other size than 4 bytes is passed over, not kept.
    auto count = client.ask_on_held_connection(build_request_controller_count(), openrgb_packet::REQUEST_CONTROLLER_COUNT, 0,
                                               4, deadline);
    if (!count || count->payload.size() != 4) return std::nullopt;
    const ControllerCount declared{read_u32(reinterpret_cast<const unsigned char*>(count->payload.data())), deadline, epoch};
    if (declared.count == 0) {
        if (none_described) *none_described = true;
        return std::nullopt;
    }
    return read_controllers(
        link, declared,
        [&client](std::uint32_t i, Clock::time_point until, std::size_t bytes_left, bool&) -> std::optional<Description> {
            auto reply = client.ask_on_held_connection(
                build_request_controller_data(i), openrgb_packet::REQUEST_CONTROLLER_DATA, i,
                static_cast<std::uint32_t>(std::min<std::size_t>(MAX_OPENRGB_DESCRIPTION_BYTES, bytes_left)), until);
            if (!reply || reply->payload.size() < 8) return std::nullopt;
            Description d;
            d.payload.assign(reply->payload.begin(), reply->payload.end());
            d.protocol_version = reply->version;
            return d;
        },
        false);
}

OpenRgbDevices reread_openrgb_devices(bool* none_described) {
    return reread_openrgb_devices(openrgb_client(), none_described);
}

OpenRgbDevices enumerate_openrgb_devices() { return enumerate_openrgb_devices(openrgb_client().link()); }

}  // namespace halvex::argb_hardware
