// The one rule that says what kind of device a lighting record stands for.
#include "argb_records/device_kind.hpp"

#include <gtest/gtest.h>

namespace halvex::argb_records {
namespace {

TEST(DeviceKind, CategoryOrBoardIdPrefix) {
    struct Case {
        std::string id, category;
        DeviceKind want;
    };
    const std::vector<Case> cases = {
        // A board: category "motherboard", or an id beginning "mobo" whatever the category says.
        {"mobo-controller", "", DeviceKind::Board},
        {"mobo", "ledstrip", DeviceKind::Board},
        {"argb-dev-0", "motherboard", DeviceKind::Board},
        {"mobo-x", "dram", DeviceKind::Board},
        {"mobo-y", "gpu", DeviceKind::Board},
        {"ram-dimm-1", "motherboard", DeviceKind::Board},
        // Case counts, and only a prefix of the id.
        {"argb-dev-0", "Motherboard", DeviceKind::Peripheral},
        {"MOBO-1", "", DeviceKind::Peripheral},
        {"x-mobo", "dram", DeviceKind::Memory},
        // Memory and graphics by category alone.
        {"ram-dimm-1", "dram", DeviceKind::Memory},
        {"argb-dev-3", "dram", DeviceKind::Memory},
        {"ram-c", "DRAM", DeviceKind::Peripheral},
        {"ram-dimm-2", "ledstrip", DeviceKind::Peripheral},
        {"gpu-controller", "gpu", DeviceKind::Gpu},
        {"gpu-controller", "", DeviceKind::Peripheral},
        {"argb-dev-5", "GPU", DeviceKind::Peripheral},
        {"argb-dev-6", "peripheral", DeviceKind::Peripheral},
        {"argb-dev-7", "cooler", DeviceKind::Peripheral},
        {"", "", DeviceKind::Peripheral},
    };
    for (const auto& c : cases) {
        ArgbDevice d;
        d.id = c.id;
        d.category = c.category;
        EXPECT_EQ(device_kind(d), c.want) << c.id << "/" << c.category;
    }
}

}  // namespace
}  // namespace halvex::argb_records
