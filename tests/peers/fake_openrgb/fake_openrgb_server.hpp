#pragma once
// A fake OpenRGB SDK server on loopback for tests: it speaks the SDK protocol (16-byte
// header "ORGB", u32 device index, u32 packet id, u32 payload size, little-endian), answers
// the protocol-version, controller-count and controller-data requests, takes every other
// packet without reply (closing the connection, as a real server does, on a colour, mode or
// resize packet whose sizes disagree), and records every packet it receives. Laid out from
// controller specs, it keeps their LED counts as a real server does: a resize changes its
// zone's count at once (and the descriptions it sends later), a colour update with more
// colours than the controller's (or zone's) LEDs is ignored and one with fewer is shown on the
// first LEDs; every packet records whether it was ignored or short. Knobs shape its
// replies, and can put DEVICE_LIST_UPDATED notices (id 100, no payload) ahead of them, as a
// real server sends them unasked on every connection whenever its device list changes. Its
// layout can be changed while it runs (relayout), as a real server's detection changes its
// list: the controllers are made anew, in their hardware's mode, and every client is told.
#include <endian.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller_description.hpp"
#include "sdk_listener.hpp"

namespace halvex::fake_openrgb {

using std::chrono::milliseconds;

enum class ReplyShape {
    Normal,
    Missing,  // no reply; the connection stays open until the client closes it
    Short,    // the header announces the payload, half of it is sent, then the connection closes
    Late,     // the reply comes after late_delay
};

struct Options {
    std::uint16_t port = 0;                  // 0: any free port (see port())
    std::vector<std::string> descriptions;   // controller i's description payload
    // Controller i's layout; when given it replaces `descriptions`: each description is made
    // from it at the request, and colour and resize packets are checked against it.
    std::vector<ControllerSpec> controllers;
    std::optional<std::uint32_t> count;      // the announced count; default: descriptions.size()
    std::uint32_t count_payload_size = 4;    // a different size sends that many bytes (count first)
    std::map<std::uint32_t, ReplyShape> controller_replies;
    std::map<std::uint32_t, std::uint32_t> announced_sizes;  // header size differing from the bytes
    std::uint32_t server_version = 4;
    std::optional<std::uint32_t> version_payload_size;  // default 4
    bool answer_version = true;
    bool answer_count = true;
    milliseconds late_delay{600};
    int drop_after_packets = -1;   // close a connection after this many packets
    int drops = 1;                 // ... for this many connections
    milliseconds listen_delay{0};  // bound at once, listening only after this
    int notices_before_replies = 0;  // DEVICE_LIST_UPDATED packets sent ahead of every reply
    // Like OpenRGB 0.9, which does not ignore SIGPIPE: a reply written to a client that has
    // hung up raises it (and ends the process unless SIGPIPE is ignored there). Off in tests
    // that run the server inside their own process.
    bool raise_sigpipe = false;
    // Told of every connection accepted and closed (see SdkListener).
    SdkListener::ConnectionEvent on_connection;
};

struct Packet {
    int connection = 0;  // 1 for the first accepted connection
    std::uint32_t device_index = 0, id = 0;
    std::string header;   // the 16 bytes as received
    std::string payload;  // as received
    // Not acted on: a colour update whose count is not the LED count, a resize out of the
    // zone's bounds, an index the server has no controller or zone for, or a malformed packet.
    bool ignored = false;
    // A colour update with fewer colours than the LED count: like OpenRGB 0.9, the server
    // shows them on the first LEDs and leaves the rest as they were (more colours than LEDs are
    // ignored whole).
    bool short_update = false;
    // A colour update acted on for a controller in its direct (custom) mode: what the LEDs
    // show. A controller keeps the mode its hardware came up in until SETCUSTOMMODE.
    bool shown = false;
    // The layout the packet met: 1 for the one the server started with, one more for each
    // relayout.
    int layout = 1;
    std::string bytes() const { return header + payload; }
};

// Called for every packet received, in arrival order, before the server answers it.
using PacketHook = std::function<void(const Packet&)>;

class Server {
public:
    explicit Server(Options options, PacketHook on_packet = {})
        : options_(std::move(options)),
          on_packet_(std::move(on_packet)),
          controllers_(options_.controllers),
          direct_(options_.controllers.size(), false),
          listener_(options_.port, options_.listen_delay, [this](int fd, int number) { serve(fd, number); },
                    options_.on_connection) {}
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop(); }

    bool bound() const { return listener_.bound(); }
    std::uint16_t port() const { return listener_.port(); }

    void stop() { listener_.stop(); }

    // Sends DEVICE_LIST_UPDATED (id 100, no payload) on every open connection, as a real
    // server does whenever its detection changes its list.
    void notify_device_list_changed() { send_unasked(100, {}); }

    // A detection that found another list: the controllers are replaced by `controllers`, made
    // anew (none in its direct mode), and every client gets the notice, unless `notify` is
    // false: an OpenRGB 0.9 server that re-serves another server tells its clients nothing when
    // that one's list changes. Only for a server laid out from controller specs.
    void relayout(std::vector<ControllerSpec> controllers, bool notify = true) {
        {
            std::lock_guard lock(mutex_);
            controllers_ = std::move(controllers);
            direct_.assign(controllers_.size(), false);
            ++layout_;
        }
        if (notify) notify_device_list_changed();
    }

    // Sends a packet of its own (id and payload) on every open connection, unasked. It writes
    // without holding the listener's lock (on second descriptors of the connections), so that a
    // client that stops reading holds up only this call, which stop() then ends.
    void send_unasked(std::uint32_t id, const std::string& payload) {
        std::vector<int> fds;
        listener_.for_each_connection([&fds](int fd) { fds.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); });
        const std::string packet = sdk_header(0, id, static_cast<std::uint32_t>(payload.size())) + payload;
        for (int fd : fds) {
            if (fd < 0) continue;
            send_all(fd, packet);
            ::close(fd);
        }
    }

    std::vector<Packet> packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::vector<std::uint32_t> packet_ids() const {
        std::vector<std::uint32_t> ids;
        for (const auto& p : packets()) ids.push_back(p.id);
        return ids;
    }
    // The packets the server did not act on, in arrival order.
    std::vector<Packet> ignored() const {
        std::vector<Packet> out;
        for (const auto& p : packets())
            if (p.ignored) out.push_back(p);
        return out;
    }
    // The packets whose counts were not the server's: ignored, or colours for only the first LEDs.
    std::vector<Packet> mismatched() const {
        std::vector<Packet> out;
        for (const auto& p : packets())
            if (p.ignored || p.short_update) out.push_back(p);
        return out;
    }
    // The LED count of every zone of controller i as the server holds it now.
    std::vector<std::uint32_t> zone_leds(std::size_t i) const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> out;
        if (i < controllers_.size())
            for (const auto& z : controllers_[i].zones) out.push_back(z.leds_count);
        return out;
    }
    int connections() const { return listener_.connections(); }
    int dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }
    // Waits until at least n packets have arrived.
    bool wait_for_packets(std::size_t n, milliseconds timeout = milliseconds(20000)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return packets_.size() >= n; });
    }
    bool wait_for_dropped(int n, milliseconds timeout = milliseconds(20000)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return dropped_ >= n; });
    }

private:
    void send_all(int fd, const std::string& bytes) const {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, options_.raise_sigpipe ? 0 : MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            off += static_cast<std::size_t>(w);
        }
    }

    // As OpenRGB 0.9 writes a reply: the header, then the payload, two writes; to a client
    // that has hung up the first draws a reset, the second raises SIGPIPE (see raise_sigpipe).
    void send_reply(int fd, const std::string& head, const std::string& body) const {
        send_all(fd, head);
        if (!body.empty()) send_all(fd, body);
    }

    void send_notices(int fd) {
        for (int i = 0; i < options_.notices_before_replies; ++i) send_all(fd, sdk_header(0, 100, 0));
    }

    // Answers one request; false when the connection is to be closed afterwards.
    bool answer(int fd, std::uint32_t device, std::uint32_t id) {
        const std::size_t described = controller_count();
        const bool answered = (id == 40 && options_.answer_version) || (id == 0 && options_.answer_count) ||
                              (id == 1 && device < described);
        if (answered) send_notices(fd);
        if (id == 40 && options_.answer_version) {
            // Like the real server: the reply carries the server's own version, whatever the
            // client announced.
            const std::uint32_t size = options_.version_payload_size.value_or(4);
            std::string body;
            put_u32(body, options_.server_version);
            body.resize(size, '\0');
            send_reply(fd, sdk_header(0, 40, size), body);
        } else if (id == 0 && options_.answer_count) {
            std::string body;
            put_u32(body, options_.count.value_or(static_cast<std::uint32_t>(described)));
            body.resize(options_.count_payload_size, '\0');
            send_reply(fd, sdk_header(0, 0, options_.count_payload_size), body);
        } else if (id == 1) {
            auto shape = options_.controller_replies.count(device) ? options_.controller_replies.at(device) : ReplyShape::Normal;
            if (shape == ReplyShape::Missing || device >= described) return true;
            const std::optional<std::string> described_now = description(device);
            if (!described_now) return true;
            const std::string& body = *described_now;
            auto announced = options_.announced_sizes.count(device) ? options_.announced_sizes.at(device)
                                                                     : static_cast<std::uint32_t>(body.size());
            if (shape == ReplyShape::Late) (void)listener_.pause(options_.late_delay);
            if (shape == ReplyShape::Short) {
                send_all(fd, sdk_header(device, 1, announced) + body.substr(0, body.size() / 2));
                return false;
            }
            send_reply(fd, sdk_header(device, 1, announced), body);
        }
        return true;
    }

    void serve(int fd, int number) {
        int seen = 0;
        for (;;) {
            std::optional<SdkPacket> in = read_sdk_packet(fd, 16 * 1024 * 1024);
            if (!in) break;
            const bool formed = well_formed(in->id, in->payload);
            {
                std::lock_guard lock(mutex_);
                Packet packet{number, in->device_index, in->id, in->header, in->payload};
                packet.layout = layout_;
                packet.ignored = !formed || !act_on(packet);
                if (!packet.ignored && packet.id == 1100 && packet.device_index < direct_.size())
                    direct_[packet.device_index] = true;
                packet.shown = !packet.ignored && (packet.id == 1050 || packet.id == 1051 || packet.id == 1052) &&
                               packet.device_index < direct_.size() && direct_[packet.device_index];
                packets_.push_back(std::move(packet));
                if (on_packet_) on_packet_(packets_.back());
            }
            changed_.notify_all();
            if (!formed) break;
            if (!answer(fd, in->device_index, in->id)) break;
            if (options_.drop_after_packets >= 0 && ++seen >= options_.drop_after_packets) {
                std::lock_guard lock(mutex_);
                if (dropped_ < options_.drops) {
                    ++dropped_;
                    listener_.close_connection(fd);
                    changed_.notify_all();
                    return;
                }
            }
        }
        listener_.close_connection(fd);
    }

    // The size checks a real server makes before it acts on a packet; it closes the connection
    // on one that fails them: a zone resize and a single-LED update carry exactly 8 bytes, and
    // the colour and mode updates begin with a data size equal to the header's payload size.
    static bool well_formed(std::uint32_t id, const std::string& payload) {
        switch (id) {
            case 1000:
            case 1052: return payload.size() == 8;
            case 1050:
            case 1051:
            case 1101:
            case 1102: {
                if (payload.size() < 4) return false;
                std::uint32_t data_size;
                std::memcpy(&data_size, payload.data(), 4);
                return le32toh(data_size) == payload.size();
            }
            default: return true;
        }
    }

    std::size_t controller_count() const {
        if (options_.controllers.empty()) return options_.descriptions.size();
        std::lock_guard lock(mutex_);
        return controllers_.size();
    }

    std::optional<std::string> description(std::uint32_t device) const {
        if (options_.controllers.empty()) return options_.descriptions[device];
        std::lock_guard lock(mutex_);
        // A relayout since the count was read may have left fewer controllers: no reply.
        if (device >= controllers_.size()) return std::nullopt;
        return describe_controller(controllers_[device]);
    }

    static std::uint32_t payload_u32(const std::string& payload, std::size_t at) {
        std::uint32_t v = 0;
        if (at + 4 <= payload.size()) std::memcpy(&v, payload.data() + at, 4);
        return le32toh(v);
    }
    static std::uint32_t payload_u16(const std::string& payload, std::size_t at) {
        std::uint16_t v = 0;
        if (at + 2 <= payload.size()) std::memcpy(&v, payload.data() + at, 2);
        return le16toh(v);
    }

    // What a real server does with a resize or a colour packet (with the lock held): false
    // when it ignores it; a colour update of fewer colours than LEDs is marked short. Without a
    // layout nothing is checked.
    bool act_on(Packet& p) {
        if (options_.controllers.empty()) return true;
        if (p.id == 1100) return p.device_index < controllers_.size();
        if (p.id != 1000 && p.id != 1050 && p.id != 1051 && p.id != 1052) return true;
        if (p.device_index >= controllers_.size()) return false;
        auto& zones = controllers_[p.device_index].zones;
        std::uint64_t total = 0;
        for (const auto& z : zones) total += z.leds_count;
        switch (p.id) {
            case 1000: {  // zone, new size
                const std::uint32_t zone = payload_u32(p.payload, 0), size = payload_u32(p.payload, 4);
                if (zone >= zones.size() || size < zones[zone].leds_min || size > zones[zone].leds_max) return false;
                zones[zone].leds_count = size;
                return true;
            }
            case 1050: {  // data size, u16 count, the colours
                if (p.payload.size() < 6) return false;
                const std::uint32_t n = payload_u16(p.payload, 4);
                if (n > total || p.payload.size() < 6 + 4ull * n) return false;
                p.short_update = n < total;
                return true;
            }
            case 1051: {  // data size, zone, u16 count, the colours
                if (p.payload.size() < 10) return false;
                const std::uint32_t zone = payload_u32(p.payload, 4), n = payload_u16(p.payload, 8);
                if (zone >= zones.size() || n > zones[zone].leds_count || p.payload.size() < 10 + 4ull * n) return false;
                p.short_update = n < zones[zone].leds_count;
                return true;
            }
            default:  // one LED: its index, its colour
                return payload_u32(p.payload, 0) < total;
        }
    }

    Options options_;
    PacketHook on_packet_;
    std::vector<ControllerSpec> controllers_;  // with their counts as they stand now
    std::vector<bool> direct_;                 // controller i switched to its direct mode
    int layout_ = 1;                           // the relayouts so far, plus one
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Packet> packets_;
    int dropped_ = 0;
    // Declared last: it serves connections from its construction on, and is stopped first.
    SdkListener listener_;
};

}  // namespace halvex::fake_openrgb
