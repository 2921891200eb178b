/*
 * Checks the JSON text written for an ARGB download-progress record: members come out in declared
 * order, byte counts as plain integers, and float fields in their shortest float form, always with
 * a decimal point, while NaN and infinity become null.
 */
#include "argb_module/module_records.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace halvex::argb_module;

TEST(ModuleRecords, DownloadProgress) {
    ArgbDownloadProgress p{"download", 5242880, 41943040, 12.5f, 3.3f, "Fetching ARGB package from server..."};
    EXPECT_EQ(serialize_argb_download_progress(p),
              R"({"phase":"download","bytes_received":5242880,"total_bytes":41943040,"percent":12.5,)"
              R"("speed_mbps":3.3,"message":"Fetching ARGB package from server..."})");
}

TEST(ModuleRecords, DownloadProgressFloatForms) {
    struct Case {
        float in;
        const char* out;
    };
    // Each value fills both percent and speed_mbps, so one table checks both members; 0.1f giving
    // "0.1" and 33.333332f keeping eight digits show float precision is used, not double.
    for (const Case& c : {Case{0.85f, "0.85"}, Case{1.0f, "1.0"}, Case{0.0f, "0.0"}, Case{100.0f, "100.0"},
                          Case{33.333332f, "33.333332"}, Case{0.1f, "0.1"}, Case{-2.5f, "-2.5"},
                          Case{std::numeric_limits<float>::quiet_NaN(), "null"},
                          Case{std::numeric_limits<float>::infinity(), "null"}}) {
        const std::string text = serialize_argb_download_progress({"verifying", 1, 2, c.in, c.in, ""});
        EXPECT_EQ(text, std::string(R"({"phase":"verifying","bytes_received":1,"total_bytes":2,"percent":)") + c.out +
                            ",\"speed_mbps\":" + c.out + ",\"message\":\"\"}")
            << c.in;
    }
}
