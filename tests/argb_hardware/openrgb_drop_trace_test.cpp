// A dropped SDK connection that cannot be reset at once (a sender holds its lock) leaves a line
// in the error stream; one that is reset says nothing.
#include <gtest/gtest.h>

#include <future>

#include "../platform/loopback_port.hpp"
#include "argb_hardware/openrgb_client.hpp"

namespace halvex::argb_hardware {
namespace {

TEST(OpenRgbDropTrace, ADropThatGivesUpIsLoggedAndOneThatResetsIsNot) {
    test::RefusingPort refusing;  // no sender runs in this test; the link points nowhere real
    OpenRgbLink link;
    link.port = refusing.port;
    OpenRgbClient client(link);

    testing::internal::CaptureStderr();
    {
        auto held = client.OPENRGB_SOCKET.lock();  // as a sender in the middle of a reconnect
        std::async(std::launch::async, [&] { client.drop_connection(); }).get();
    }
    const std::string gave_up = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gave_up,
              "[ARGB Engine] The connection to the gone OpenRGB server was left to the sender that held it for over "
              "100 ms\n");

    testing::internal::CaptureStderr();
    client.drop_connection();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace halvex::argb_hardware
