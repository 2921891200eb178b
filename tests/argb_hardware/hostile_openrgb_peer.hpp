#pragma once
// An SDK peer on loopback that behaves as a broken or hostile OpenRGB server may: it declares
// any controller count, answers each description request from a table (or never), and can
// send every reply one byte at a time with a pause between the bytes. It counts the
// description requests it receives. Handshake packets are answered as a real server does.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "../peers/fake_openrgb/controller_description.hpp"
#include "../peers/fake_openrgb/sdk_listener.hpp"

namespace halvex::test {

struct HostilePeerOptions {
    std::uint32_t count = 0;  // the declared controller count
    // Controller i's description payload; nothing: the request is never answered (the
    // connection stays open until the client closes it).
    std::function<std::optional<std::string>(std::uint32_t)> describe;
    std::chrono::milliseconds byte_pause{0};  // between every byte of every reply
    std::uint32_t version_reply_bytes = 4;    // the version answer's payload: the version, then padding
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

class HostileOpenRgbPeer {
public:
    // port 0: any free port.
    explicit HostileOpenRgbPeer(HostilePeerOptions options, std::uint16_t port = 0)
        : options_(std::move(options)),
          listener_(port, std::chrono::milliseconds(0), [this](int fd, int) { serve(fd); }) {}
    HostileOpenRgbPeer(const HostileOpenRgbPeer&) = delete;
    HostileOpenRgbPeer& operator=(const HostileOpenRgbPeer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    bool bound() const { return listener_.bound(); }
    // How many controller descriptions were asked for.
    std::uint32_t description_requests() const { return description_requests_.load(); }

private:
    // Sends the bytes, one at a time with the pause between them when one is set; false once
    // the peer is stopping or the connection is gone.
    bool send_reply(int fd, const std::string& bytes) {
        if (options_.byte_pause.count() <= 0)
            return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        for (char c : bytes) {
            if (listener_.pause(options_.byte_pause)) return false;
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
        }
        return true;
    }

    static std::string packet(std::uint32_t device, std::uint32_t id, const std::string& body) {
        return fake_openrgb::sdk_header(device, id, static_cast<std::uint32_t>(body.size())) + body;
    }

    void serve(int fd) {
        for (;;) {
            const std::optional<fake_openrgb::SdkPacket> in = fake_openrgb::read_sdk_packet(fd, 1u << 20);
            if (!in) break;
            const std::uint32_t device = in->device_index, id = in->id;
            std::string body;
            if (id == 40) {
                fake_openrgb::put_u32(body, 4);
                if (options_.version_reply_bytes > body.size()) body.resize(options_.version_reply_bytes, '\0');
                if (!send_reply(fd, packet(0, 40, body))) break;
            } else if (id == 0) {
                fake_openrgb::put_u32(body, options_.count);
                if (!send_reply(fd, packet(0, 0, body))) break;
            } else if (id == 1) {
                ++description_requests_;
                auto description = options_.describe ? options_.describe(device) : std::nullopt;
                if (description && !send_reply(fd, packet(device, 1, *description))) break;
            }
        }
        listener_.close_connection(fd);
    }

    HostilePeerOptions options_;
    std::atomic<std::uint32_t> description_requests_{0};
    // Declared last: it serves connections from its construction on, and is stopped first.
    fake_openrgb::SdkListener listener_;
};

}  // namespace halvex::test
