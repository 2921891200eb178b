// Which device of one reading of the server is which device of another: by what the server
// says identifies it, not by its place in the list.
#include "argb_records/device_identity.hpp"

#include <gtest/gtest.h>

namespace halvex::argb_records {
namespace {

ServerDeviceIdentity identity(std::int32_t type, std::string name, std::string location = "I2C: /dev/i2c-1, address 0x70",
                              std::string serial = "") {
    return {type, std::move(name), "desc", "1.0", std::move(serial), std::move(location)};
}

TEST(DeviceIdentity, TheFieldsThatTellTwoDevicesApart) {
    const ServerDeviceIdentity strip = identity(4, "Strip", "HID: /dev/hidraw3", "S1");
    auto with = [&](auto change) {
        ServerDeviceIdentity other = strip;
        change(other);
        return other;
    };
    struct Case {
        const char* what;
        ServerDeviceIdentity now, before;
        bool same;
    };
    const std::vector<Case> cases = {
        {"the same", strip, strip, true},
        {"another kind", with([](auto& i) { i.type = 3; }), strip, false},
        {"another name", with([](auto& i) { i.name = "Strip 2"; }), strip, false},
        {"another description", with([](auto& i) { i.description = "other"; }), strip, false},
        {"another version", with([](auto& i) { i.version = "2.0"; }), strip, false},
        {"another serial", with([](auto& i) { i.serial = "S2"; }), strip, false},
        // A HID path may change from one detection to the next: not compared.
        {"another HID path", with([](auto& i) { i.location = "HID: /dev/hidraw7"; }), strip, true},
        // The bus number of an I2C location may change with a reboot; the address may not.
        {"another I2C bus", identity(1, "Stick", "I2C: /dev/i2c-4, address 0x70"), identity(1, "Stick"), true},
        {"another I2C address", identity(1, "Stick", "I2C: /dev/i2c-1, address 0x71"), identity(1, "Stick"), false},
        {"an I2C location without an address", identity(1, "Stick", "I2C: /dev/i2c-1"),
         identity(1, "Stick", "I2C: /dev/i2c-2"), false},
        {"another location of another kind", identity(4, "Strip", "USB: 1-2"), identity(4, "Strip", "USB: 1-3"), false},
        {"the same location of another kind", identity(4, "Strip", "USB: 1-2"), identity(4, "Strip", "USB: 1-2"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_server_device(c.now, c.before), c.same) << c.what;
}

DeviceMark served(std::string id, const std::string& name, std::string serial = "") {
    return {std::move(id), identity(4, name, "HID: x", std::move(serial))};
}
DeviceMark made_up(std::string id) { return {std::move(id), std::nullopt}; }

TEST(DeviceIdentity, EachDeviceTakesTheSettingsOfTheSameDeviceBefore) {
    using Match = std::vector<std::optional<std::size_t>>;
    struct Case {
        const char* what;
        std::vector<DeviceMark> before, now;
        Match want;
    };
    const std::vector<Case> cases = {
        // A keyboard unplugged before the strip, a cooler added after it: the ids moved down by
        // one, the settings stay with their devices and the cooler takes none.
        {"a list shifted by one",
         {served("argb-dev-0", "Keyboard"), served("argb-dev-1", "Strip"), served("argb-dev-2", "Fan")},
         {served("argb-dev-0", "Strip"), served("argb-dev-1", "Fan"), served("argb-dev-2", "Cooler")},
         {1, 2, std::nullopt}},
        // Identical devices go by their order; one of three fewer leaves the last one's behind.
        {"identical devices",
         {served("a", "Stick"), served("b", "Stick"), served("c", "Stick")},
         {served("x", "Stick"), served("y", "Stick")},
         {0, 1}},
        {"identical but for their serials",
         {served("a", "Stick", "1"), served("b", "Stick", "2")},
         {served("a", "Stick", "2"), served("b", "Stick", "1")},
         {1, 0}},
        // A device the catalog made up goes by its id, whichever side is made up: the board made
        // up before the server came is the board the server describes.
        {"made up, then described", {made_up("mobo-controller")}, {served("mobo-controller", "Board")}, {0}},
        {"described, then made up", {served("gpu-controller", "Card")}, {made_up("gpu-controller")}, {0}},
        {"made up on both sides", {made_up("ram-dimm-1"), made_up("ram-dimm-2")}, {made_up("ram-dimm-2")}, {1}},
        // Two described devices never go by id: the id is only a place in the list.
        {"another device at the same place", {served("argb-dev-0", "Keyboard")}, {served("argb-dev-0", "Strip")},
         {std::nullopt}},
        // A device taken by its identity is not taken again by an id.
        {"taken once",
         {served("gpu-controller", "Card")},
         {served("gpu-controller-2", "Card"), made_up("gpu-controller")},
         {0, std::nullopt}},
        {"nothing before", {}, {served("a", "Strip")}, {std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(match_devices(c.before, c.now), c.want) << c.what;
}

}  // namespace
}  // namespace halvex::argb_records
