/*
 * Checks a HID transport that lists devices from a text file. Instead of reaching hardware, it
 * records every feature report it sends into a file named after the list plus ".sent". enumerate
 * parses the list, open_path opens only listed paths, and each send on an opened device appends
 * one line.
 */
#include "platform/recorded_hid_transport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_tree.hpp"

namespace fs = std::filesystem;
using halvex::platform::make_recorded_hid_transport;

namespace {

// Reads the whole file as text; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(RecordedHidTransport, ListsTheFilesDevicesAndRecordsEveryReport) {
    halvex::test::TempTree tmp;
    const auto list = tmp.root() / "hid-devices";
    // Of four lines, the one without an id and the one whose id is not hexadecimal are skipped.
    // That leaves two devices, in file order.
    std::ofstream(list) << "0b05:19af /dev/fake-hid0\n"
                           "not a device line\n"
                           "zzzz:0001 /dev/bad-id\n"
                           "0b05:1aa6 /dev/fake-hid1\n";
    auto transport = make_recorded_hid_transport(list);

    auto listed = transport->enumerate();
    ASSERT_TRUE(std::holds_alternative<std::vector<halvex::platform::HidDeviceInfo>>(listed));
    // Index 0 is the device-list alternative the assert above confirmed.
    const auto& devices = std::get<0>(listed);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].vendor_id, 0x0b05);
    EXPECT_EQ(devices[0].product_id, 0x19af);
    EXPECT_EQ(devices[0].path, "/dev/fake-hid0");
    EXPECT_EQ(devices[1].product_id, 0x1aa6);

    // A path not named in the list opens nothing, even if it looks like a real device.
    EXPECT_EQ(transport->open_path("/dev/hidraw0"), nullptr) << "only listed devices open";
    auto device = transport->open_path("/dev/fake-hid1");
    ASSERT_NE(device, nullptr);
    const std::uint8_t first[] = {0xCC, 0x35, 0x03, 0x00};
    const std::uint8_t second[] = {0xCC, 0x3F, 0x55};
    // nullopt means the send reported no error.
    EXPECT_EQ(device->send_feature_report(first), std::nullopt);
    EXPECT_EQ(device->send_feature_report(second), std::nullopt);
    // Each send is one line: the device path, a space, and the report bytes as lowercase hex
    // without separators. The second line shows the file is appended to, not replaced.
    EXPECT_EQ(slurp(list.string() + ".sent"), "/dev/fake-hid1 cc350300\n/dev/fake-hid1 cc3f55\n");
}

// An absent list file is not an error: enumerate succeeds with no devices, and an empty path opens
// nothing.
TEST(RecordedHidTransport, AMissingFileListsNothing) {
    halvex::test::TempTree tmp;
    auto transport = make_recorded_hid_transport(tmp.root() / "absent");
    auto listed = transport->enumerate();
    ASSERT_TRUE(std::holds_alternative<std::vector<halvex::platform::HidDeviceInfo>>(listed));
    EXPECT_TRUE(std::get<0>(listed).empty());
    EXPECT_EQ(transport->open_path(""), nullptr);
}
