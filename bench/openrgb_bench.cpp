// The OpenRGB client's hot paths: encoding a colour update, one packet's round trip to an SDK
// server on loopback, and reading a controller description.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "../tests/peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_description.hpp"
#include "argb_hardware/openrgb_protocol.hpp"

namespace {

using namespace halvex::argb_hardware;
namespace fake = halvex::fake_openrgb;

std::vector<RgbTriple> colours(std::size_t n) {
    std::vector<RgbTriple> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i)};
    return out;
}

void BM_EncodeUpdateLeds120(benchmark::State& st) {
    const auto leds = colours(120);
    for (auto _ : st) benchmark::DoNotOptimize(build_update_leds(3, leds));
}
BENCHMARK(BM_EncodeUpdateLeds120)->Unit(benchmark::kNanosecond);

// A request and its reply on one open loopback connection (the controller count).
void BM_LoopbackRequestReply(benchmark::State& st) {
    fake::Options options;
    options.descriptions = {"x"};
    fake::Server server(options);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        st.SkipWithError("no connection to the fake server");
        return;
    }
    const std::string request = build_request_controller_count();
    char reply[20];
    for (auto _ : st) {
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < sizeof reply) {
            ssize_t r = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
    }
    ::close(fd);
}
BENCHMARK(BM_LoopbackRequestReply)->Unit(benchmark::kMicrosecond);

// One UPDATELEDS of 120 LEDs through the client on its cached connection until the server has
// received all of it.
void BM_ClientUpdateLeds120UntilReceived(benchmark::State& st) {
    fake::Server server({});
    OpenRgbLink link;
    link.port = server.port();
    OpenRgbClient client(link);
    const auto leds = colours(120);
    (void)client.openrgb_update_leds(3, leds);  // handshake and custom mode out of the loop
    std::size_t expected = 4;
    server.wait_for_packets(expected);
    for (auto _ : st) {
        (void)client.openrgb_update_leds(3, leds);
        server.wait_for_packets(++expected);
    }
}
BENCHMARK(BM_ClientUpdateLeds120UntilReceived)->Unit(benchmark::kMicrosecond);

// A description of about 10 kB: a strip with 4 zones and 540 named LEDs.
std::string ten_kb_description() {
    fake::ControllerSpec c;
    c.type = 4;
    c.name = "Benchmark Strip";
    c.vendor = "Acme";
    c.modes = {fake::ModeSpec{"Direct"}, fake::ModeSpec{"Static", 1}, fake::ModeSpec{"Breathing", 2}};
    for (int z = 0; z < 4; ++z) c.zones.emplace_back("Zone " + std::to_string(z), 1, 0, 300, 135);
    for (int i = 0; i < 540; ++i) c.led_names.push_back("LED " + std::to_string(i));
    c.colour_count = 540;
    return fake::describe_controller(c);
}

void BM_ParseDescription10kB(benchmark::State& st) {
    const std::string d = ten_kb_description();
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(d.data()), d.size());
    for (auto _ : st) benchmark::DoNotOptimize(parse_openrgb_description(bytes));
    st.counters["bytes"] = static_cast<double>(d.size());
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.size()));
}
BENCHMARK(BM_ParseDescription10kB)->Unit(benchmark::kMicrosecond);

}  // namespace
