#include "argb_module/module_records.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace halvex::argb_module;

TEST(ModuleRecords, StatusInDeclaredOrderWithShortFloats) {
    ArgbModuleStatus s;
    s.installed = true;
    s.install_type = "managed";
    s.module_path = "/home/u/.local/share/Halvex/modules/argb";
    s.package_size_mb = 0.85f;
    s.version = "0.5.9";
    EXPECT_EQ(to_json(s).dump(),
              R"({"installed":true,"install_type":"managed","module_path":"/home/u/.local/share/Halvex/modules/argb",)"
              R"("package_size_mb":0.85,"version":"0.5.9","is_corrupted":false,"error_message":null})");
    ArgbModuleStatus empty;
    empty.error_message = "files missing";
    empty.package_size_mb = 1.0f;
    EXPECT_EQ(to_json(empty).dump(),
              R"({"installed":false,"install_type":"","module_path":null,"package_size_mb":1.0,"version":"",)"
              R"("is_corrupted":false,"error_message":"files missing"})");
}

TEST(ModuleRecords, DownloadProgress) {
    ArgbDownloadProgress p{"download", 5242880, 41943040, 12.5f, 3.3f, "Fetching ARGB package from server..."};
    EXPECT_EQ(to_json(p).dump(),
              R"({"phase":"download","bytes_received":5242880,"total_bytes":41943040,"percent":12.5,)"
              R"("speed_mbps":3.3,"message":"Fetching ARGB package from server..."})");
}

TEST(ModuleRecords, FloatForms) {
    struct Case {
        float in;
        const char* out;
    };
    for (const Case& c : {Case{0.85f, "0.85"}, Case{1.0f, "1.0"}, Case{0.0f, "0.0"}, Case{100.0f, "100.0"},
                          Case{33.333332f, "33.333332"}, Case{0.1f, "0.1"}, Case{-2.5f, "-2.5"},
                          Case{std::numeric_limits<float>::quiet_NaN(), "null"},
                          Case{std::numeric_limits<float>::infinity(), "null"}}) {
        EXPECT_EQ(f32_json(c.in).dump(), c.out) << c.in;
    }
}
