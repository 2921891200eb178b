#pragma once
// An SDK peer on loopback that behaves as a broken or hostile OpenRGB server may: it declares
// any controller count, answers each description request from a table (or never), and can
// send every reply one byte at a time with a pause between the bytes. It can end each
// connection at a chosen point (at once, after the handshake, on a description request),
// answer a count request with text, send unasked bytes on every open connection, and flood
// the connections open with device-list notices. It counts the connections it takes and the
// description requests it receives, and records every packet it receives.
// Handshake packets are answered as a real server does.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../peers/fake_openrgb/controller_description.hpp"
#include "../peers/fake_openrgb/sdk_listener.hpp"

namespace halvex::test {

// Where the peer ends a connection.
enum class PeerEnd {
    Never,           // it serves it until the client closes it
    AtOnce,          // it closes it as soon as it took it, before a word
    AfterHandshake,  // it closes it once it has answered the version request
    OnDescription,   // it closes it when a controller description is asked for on it
    OnUnknownIndex,  // it closes it when a controller it has no description for is asked for
};

struct HostilePeerOptions {
    std::uint32_t count = 0;  // the declared controller count
    // Controller i's description payload; nothing: the request is never answered (the
    // connection stays open until the client closes it).
    std::function<std::optional<std::string>(std::uint32_t)> describe;
    std::chrono::milliseconds byte_pause{0};  // between every byte of every reply
    std::uint32_t version_reply_bytes = 4;    // the version answer's payload: the version, then padding
    PeerEnd ends = PeerEnd::Never;            // at the start; end_connections() changes it
};

// A server that takes connections and answers the version request a byte every 100 ms, with
// a reply of 100,000 bytes: every handshake lasts as long as its bound lets it.
inline HostilePeerOptions trickled_handshake() {
    HostilePeerOptions options;
    options.count = 1;
    options.describe = [](std::uint32_t) -> std::optional<std::string> { return std::nullopt; };
    options.byte_pause = std::chrono::milliseconds(100);
    options.version_reply_bytes = 100000;
    return options;
}

// Sixteen bytes where an SDK header belongs, "JUNK" in place of its magic, announcing `size`
// bytes to follow.
inline std::string header_without_magic(std::uint32_t size) {
    std::string bytes = "JUNK";
    fake_openrgb::put_u32(bytes, 0);
    fake_openrgb::put_u32(bytes, 0);
    fake_openrgb::put_u32(bytes, size);
    return bytes;
}

// What a peer of another protocol (an HTTP server) answers a request it cannot read.
inline constexpr const char* TEXT_ANSWER = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

// A packet the peer received: the connection it came on (numbered from 1), its packet id and
// the device it is for.
struct PeerRequest {
    int connection = 0;
    std::uint32_t id = 0, device = 0;
};

class HostileOpenRgbPeer {
public:
    // port 0: any free port.
    explicit HostileOpenRgbPeer(HostilePeerOptions options, std::uint16_t port = 0)
        : options_(std::move(options)),
          count_(options_.count),
          ends_(options_.ends),
          listener_(port, std::chrono::milliseconds(0), [this](int fd, int number) { serve(fd, number); }) {}
    ~HostileOpenRgbPeer() {
        flooding_ = false;
        listener_.stop();
    }
    HostileOpenRgbPeer(const HostileOpenRgbPeer&) = delete;
    HostileOpenRgbPeer& operator=(const HostileOpenRgbPeer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    bool bound() const { return listener_.bound(); }
    // How many controller descriptions were asked for.
    std::uint32_t description_requests() const { return description_requests_.load(); }
    // How many connections it took.
    int connections() const { return listener_.connections(); }
    // How many device-list notices a flood got out.
    std::uint64_t notices_sent() const { return notices_sent_.load(); }
    // The packets it received, in order.
    std::vector<PeerRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Where the connections it takes from now on end.
    void end_connections(PeerEnd where) { ends_ = where; }
    // The controller count it declares from now on.
    void declare_count(std::uint32_t count) { count_ = count; }
    // Closes every connection open now.
    void close_open_connections() {
        std::lock_guard lock(mutex_);
        for (auto& [fd, c] : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // The next count request is answered with this text (not the SDK) instead of the count.
    void answer_next_count_with(std::string text) {
        std::lock_guard lock(mutex_);
        count_text_ = std::move(text);
    }
    // Sends bytes of its own on every open connection, unasked.
    void send_unasked(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        for (auto& [fd, c] : open_) {
            std::lock_guard writing(c->writing);
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    // Floods every connection open now with device-list notices, back to back between its
    // replies, until flood_notices(false) or the connection ends (a write the client does not
    // read waits for it, as a real server's does). Connections taken later are not flooded.
    void flood_notices(bool on) {
        std::lock_guard lock(mutex_);
        flooding_ = on;
        if (!on) return;
        for (auto& [fd, c] : open_)
            if (!c->flooder.joinable()) c->flooder = std::thread([this, fd = fd, c = c.get()] { flood(fd, *c); });
    }

private:
    struct Connection {
        std::mutex writing;  // a reply or a batch of notices at a time
        std::thread flooder;
    };

    // Sends the bytes, one at a time with the pause between them when one is set; false once
    // the peer is stopping or the connection is gone.
    bool send_reply(int fd, const std::string& bytes, Connection& c) {
        std::lock_guard lock(c.writing);
        if (options_.byte_pause.count() <= 0)
            return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        for (char ch : bytes) {
            if (listener_.pause(options_.byte_pause)) return false;
            if (::send(fd, &ch, 1, MSG_NOSIGNAL) != 1) return false;
        }
        return true;
    }

    static std::string packet(std::uint32_t device, std::uint32_t id, const std::string& body) {
        return fake_openrgb::sdk_header(device, id, static_cast<std::uint32_t>(body.size())) + body;
    }

    // Notices in batches of 64 (a kilobyte a write), while the flood is on and the connection
    // takes them.
    void flood(int fd, Connection& c) {
        std::string batch;
        for (int i = 0; i < 64; ++i) batch += fake_openrgb::sdk_header(0, 100, 0);
        while (flooding_) {
            std::lock_guard lock(c.writing);
            if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) return;
            notices_sent_ += 64;
        }
    }

    void serve(int fd, int number) {
        auto connection = std::make_shared<Connection>();
        const PeerEnd ends = ends_.load();
        if (ends != PeerEnd::AtOnce) {
            std::lock_guard lock(mutex_);
            open_[fd] = connection;
        }
        while (ends != PeerEnd::AtOnce) {
            const std::optional<fake_openrgb::SdkPacket> in = fake_openrgb::read_sdk_packet(fd, 1u << 20);
            if (!in) break;
            const std::uint32_t device = in->device_index, id = in->id;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({number, id, device});
            }
            std::string body;
            if (id == 40) {
                fake_openrgb::put_u32(body, 4);
                if (options_.version_reply_bytes > body.size()) body.resize(options_.version_reply_bytes, '\0');
                if (!send_reply(fd, packet(0, 40, body), *connection) || ends == PeerEnd::AfterHandshake) break;
            } else if (id == 0) {
                std::string text;
                {
                    std::lock_guard lock(mutex_);
                    text = std::exchange(count_text_, {});
                }
                fake_openrgb::put_u32(body, count_.load());
                if (!send_reply(fd, text.empty() ? packet(0, 0, body) : text, *connection)) break;
            } else if (id == 1) {
                ++description_requests_;
                if (ends == PeerEnd::OnDescription) break;
                auto description = options_.describe ? options_.describe(device) : std::nullopt;
                if (!description && ends == PeerEnd::OnUnknownIndex) break;
                if (description && !send_reply(fd, packet(device, 1, *description), *connection)) break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            open_.erase(fd);
        }
        if (connection->flooder.joinable()) {
            ::shutdown(fd, SHUT_RDWR);  // ends a flood's write that waits for the client
            connection->flooder.join();
        }
        listener_.close_connection(fd);
    }

    HostilePeerOptions options_;
    std::atomic<std::uint32_t> count_;
    std::atomic<PeerEnd> ends_;
    std::atomic<bool> flooding_{false};
    std::atomic<std::uint32_t> description_requests_{0};
    std::atomic<std::uint64_t> notices_sent_{0};
    mutable std::mutex mutex_;
    std::vector<PeerRequest> requests_;                      // under mutex_
    std::string count_text_;                                 // under mutex_
    std::map<int, std::shared_ptr<Connection>> open_;        // under mutex_: by descriptor
    // Declared last: it serves connections from its construction on, and is stopped first.
    fake_openrgb::SdkListener listener_;
};

}  // namespace halvex::test
