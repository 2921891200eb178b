/*
 * Checks that serialize_update_info writes the five UpdateInfo members in a fixed order with no
 * spaces, and writes each absent optional text as JSON null rather than leaving it out.
 */
#include "updater/update_info.hpp"

#include <gtest/gtest.h>

using namespace halvex::updater;

TEST(UpdateInfoJson, MembersInOrderAndAbsentTextsAsNull) {
    UpdateInfo none{false, "0.6.3", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(serialize_update_info(none),
              R"({"should_update":false,"current_version":"0.6.3","target_version":null,"notes":null,"date":null})");
    UpdateInfo offered{true, "0.6.3", "0.7.0", "Faster charts", "2026-12-01"};
    EXPECT_EQ(serialize_update_info(offered),
              R"({"should_update":true,"current_version":"0.6.3","target_version":"0.7.0",)"
              R"("notes":"Faster charts","date":"2026-12-01"})");
}
