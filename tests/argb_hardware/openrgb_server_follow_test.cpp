// The OpenRGB client follows the server it talks to: nothing goes to a server whose
// controllers the noted layout was not read from (one that came up later, or came back), the
// catalog is asked for again instead, and on a server's device-list notice; each connection
// switches its controllers to the direct mode afresh; a connection to a server that went is
// reset, so that a new server can bind the port at once (servers bind without SO_REUSEADDR).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "openrgb_strip_peer.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"

namespace halvex::argb_hardware {
namespace {

namespace fake = fake_openrgb;
using std::chrono::milliseconds;

std::atomic<int> g_layout_asks{0};
void count_layout_ask() { ++g_layout_asks; }

fake::ControllerSpec strip(std::uint32_t leds) { return test::strip_controller(leds); }
fake::Options layout_of(std::vector<fake::ControllerSpec> controllers, std::uint16_t port = 0) {
    return test::server_layout(std::move(controllers), port);
}
OpenRgbLink link_to(std::uint16_t port) { return test::link_without_retries(port); }

void read_layout(OpenRgbClient& client) {
    auto devices = enumerate_openrgb_devices(client.link());
    ASSERT_TRUE(devices.has_value());
    client.note_openrgb_layout(*devices);
}

std::vector<std::uint32_t> device_packets(const fake::Server& server) {
    std::vector<std::uint32_t> ids;
    for (const auto& p : server.packets())
        if (p.id >= 1000) ids.push_back(p.id);
    return ids;
}

// The device packets once n of them have arrived (or what came within a generous wait).
std::vector<std::uint32_t> wait_device_packets(const fake::Server& server, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device_packets(server).size() < n && std::chrono::steady_clock::now() < deadline)
        (void)server.wait_for_packets(server.packets().size() + 1, milliseconds(50));
    return device_packets(server);
}

std::vector<RgbTriple> colours(std::size_t n) { return std::vector<RgbTriple>(n, RgbTriple{9, 8, 7}); }

// A server on the port, once the port can be bound (a connection lingering on it would keep
// it taken for about a minute; none should).
std::unique_ptr<fake::Server> server_on(std::uint16_t port, std::vector<fake::ControllerSpec> controllers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto server = std::make_unique<fake::Server>(layout_of(controllers, port));
        if (server->bound() || std::chrono::steady_clock::now() > deadline) return server;
        server.reset();
        std::this_thread::sleep_for(milliseconds(20));
    }
}

TEST(OpenRgbServerFollow, NothingGoesToAServerTheLayoutWasNotReadFromAndEachServerIsSwitchedAnew) {
    g_layout_asks = 0;
    auto first = std::make_unique<fake::Server>(layout_of({strip(3)}));
    const std::uint16_t port = first->port();
    OpenRgbClient client(link_to(port));
    client.set_layout_hook(&count_layout_ask);

    // A catalog built while no server answered: nothing of it reaches the server.
    client.note_openrgb_layout({});
    EXPECT_EQ(client.openrgb_update_leds(0, colours(8)), std::optional<std::string>(LAYOUT_NOT_READ_TEXT));
    EXPECT_EQ(g_layout_asks.load(), 2);  // the switch and the colours each asked
    EXPECT_EQ(device_packets(*first), std::vector<std::uint32_t>{});

    // Read from it: the switch, then the colours, which the strip shows.
    read_layout(client);
    EXPECT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    EXPECT_EQ(wait_device_packets(*first, 2), (std::vector<std::uint32_t>{1100, 1050}));
    EXPECT_TRUE(first->packets().back().shown);

    // The server goes; the next send finds it gone and resets the connection, so a new server
    // binds the port at once.
    first->stop();
    EXPECT_NE(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    auto second = server_on(port, {strip(4)});
    ASSERT_TRUE(second->bound()) << "the port stayed taken";

    // The layout was read from the server before: nothing goes to this one until it is read.
    const int asks = g_layout_asks.load();
    EXPECT_EQ(client.openrgb_update_leds(0, colours(3)), std::optional<std::string>(LAYOUT_NOT_READ_TEXT));
    EXPECT_GT(g_layout_asks.load(), asks);
    EXPECT_EQ(device_packets(*second), std::vector<std::uint32_t>{});
    read_layout(client);
    EXPECT_EQ(client.openrgb_update_leds(0, colours(4)), std::nullopt);
    // Switched again: the new server started in the strip's own mode.
    EXPECT_EQ(wait_device_packets(*second, 2), (std::vector<std::uint32_t>{1100, 1050}));
    EXPECT_TRUE(second->packets().back().shown);
    EXPECT_TRUE(second->ignored().empty());
}

TEST(OpenRgbServerFollow, ADeviceListNoticeAsksForTheCatalogAndTheSendStillGoesOut) {
    g_layout_asks = 0;
    fake::Server server(layout_of({strip(3)}));
    OpenRgbClient client(link_to(server.port()));
    client.set_layout_hook(&count_layout_ask);
    read_layout(client);
    ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    EXPECT_EQ(g_layout_asks.load(), 0);
    server.notify_device_list_changed();
    // The notice is read before the next send; it may still be on its way for the first ones.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_layout_asks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(g_layout_asks.load(), 1);
    EXPECT_TRUE(server.mismatched().empty());
}

// The client's connection is reset when the server is known to have gone: the port is free
// for a new server although the client sent nothing since. A drop (the module install's, before
// it stops the servers) leaves no server counted as answering and the watch looking for one.
TEST(OpenRgbServerFollow, ADroppedConnectionLeavesThePortFree) {
    auto first = std::make_unique<fake::Server>(layout_of({strip(3)}));
    const std::uint16_t port = first->port();
    int dropped = 0;
    OpenRgbLink link = link_to(port);
    link.connection_dropped = [&dropped] { ++dropped; };
    OpenRgbClient client(link);
    read_layout(client);
    ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    ASSERT_EQ(wait_device_packets(*first, 2).size(), 2u);
    ASSERT_TRUE(client.attach_watch());
    first->stop();
    client.drop_connection();
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(client.looking());
    EXPECT_FALSE(client.layout_current());
    auto second = server_on(port, {strip(3)});
    EXPECT_TRUE(second->bound()) << "the port stayed taken";
}

}  // namespace
}  // namespace halvex::argb_hardware
