/*
 * Checks how sidecar output lines become sensor values. Each line is applied to a
 * `SharedSidecarSnapshot` with `apply_sidecar_output_line`, and the test inspects a copy of the
 * snapshot. Pipe tests first hand the read end of a pipe to the snapshot with
 * `attach_sidecar_output`. They then call `read_sidecar_output` again and again: it returns true
 * while a pipe is attached, and false once the pipe has ended or when none was attached. Accepted
 * values stay in the snapshot until a later line replaces them, and ending the pipe keeps them.
 */
#include "sidecar_channel/sidecar_output_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

using namespace halvex::sidecar_channel;

namespace {
// Applies the lines in order to one fresh snapshot and returns a copy, so each case sees what
// later lines left of earlier ones.
SidecarSensorSnapshot apply_lines(std::initializer_list<std::string> lines) {
    SharedSidecarSnapshot shared;
    for (const auto& l : lines) apply_sidecar_output_line(shared, l);
    return shared.copy();
}

// Reads every line of the pipe, as the telemetry loop does each cycle, until its end.
bool read_to_the_end(SharedSidecarSnapshot& shared) {
    // Polls at most 60,000 times with 1 ms sleeps, about a minute; a writer that never closes its
    // end fails the test instead of hanging it.
    for (int i = 0; i < 60'000; ++i) {
        if (!read_sidecar_output(shared)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Feeds bytes through a real pipe (written by a thread, in pieces) and reads it to its end.
SidecarSensorSnapshot read_through_pipe(const std::string& bytes) {
    // The write end is closed by the writer thread, and that close is what finally makes
    // `read_sidecar_output` return false.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto handle = make_sidecar_snapshot();
    // The snapshot takes ownership of the read end through `UniqueFd`.
    attach_sidecar_output(*handle, halvex::platform::UniqueFd(fds[0]));
    // Writes at most 5000 bytes per call, so longer inputs reach the reader in pieces and lines
    // can be cut between reads.
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(fds[1], bytes.data() + off, std::min<std::size_t>(bytes.size() - off, 5000));
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    // Reading runs on the test thread while the writer is still writing; the join comes after, so
    // it only collects a thread that has already closed its end.
    EXPECT_TRUE(read_to_the_end(*handle));
    writer.join();
    return handle->copy();
}

// `ASSERT_EQ` in a void helper returns only from the helper; a short write still fails the test.
void write_text(int fd, std::string_view text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}
}  // namespace

// Each member accepts only numbers in its own range; a value out of range or of the wrong type
// leaves the member empty. For example `cpu_temp` rejects 0 and 125 but keeps 124.9, and
// `cpu_fan_percent` keeps 100 but rejects 100.5. A present `cpu_voltage` wins over `voltage_v`,
// while `voltage_v` alone is used.
TEST(SidecarOutputLine, RangesAcceptAndReject) {
    struct Case { const char* line; const char* member; std::optional<float> expected; };
    auto get = [](const SidecarSensorSnapshot& s, std::string_view m) -> std::optional<float> {
        if (m == "cpu_temp") return s.cpu_temp;
        if (m == "cpu_power") return s.cpu_power;
        if (m == "cpu_voltage") return s.cpu_voltage;
        if (m == "cpu_fan_rpm") return s.cpu_fan_rpm;
        if (m == "cpu_fan_percent") return s.cpu_fan_percent;
        if (m == "aio_pump_rpm") return s.aio_pump_rpm;
        if (m == "aio_pump_percent") return s.aio_pump_percent;
        if (m == "cpu_frequency_ghz") return s.cpu_frequency_ghz;
        return std::nullopt;
    };
    const Case cases[] = {
        {R"({"cpu_temp":0})", "cpu_temp", std::nullopt},
        {R"({"cpu_temp":124.9})", "cpu_temp", 124.9f},
        {R"({"cpu_temp":125})", "cpu_temp", std::nullopt},
        {R"({"cpu_temp":"50"})", "cpu_temp", std::nullopt},
        {R"({"cpu_power":500})", "cpu_power", std::nullopt},
        {R"({"cpu_power_w":"x","cpu_power":50})", "cpu_power", std::nullopt},
        {R"({"cpu_power":65.06})", "cpu_power", 65.06f},
        {R"({"cpu_voltage":1.2,"voltage_v":9})", "cpu_voltage", 1.2f},
        {R"({"voltage_v":1.1})", "cpu_voltage", 1.1f},
        {R"({"cpu_voltage_v":3.0})", "cpu_voltage", std::nullopt},
        {R"({"cpu_fan_percent":100})", "cpu_fan_percent", 100.0f},
        {R"({"cpu_fan_percent":100.5})", "cpu_fan_percent", std::nullopt},
        {R"({"cpu_fan_rpm":0})", "cpu_fan_rpm", 0.0f},
        {R"({"cpu_fan_rpm":-1})", "cpu_fan_rpm", std::nullopt},
        {R"({"aio_pump_rpm":1750})", "aio_pump_rpm", 1750.0f},
        {R"({"aio_pump_percent":-0.5})", "aio_pump_percent", std::nullopt},
        {R"({"cpu_frequency_ghz":0.5})", "cpu_frequency_ghz", std::nullopt},
        {R"({"cpu_frequency_ghz":4.7})", "cpu_frequency_ghz", 4.7f},
    };
    // Every case starts from an empty snapshot, so a rejected value shows up as an empty member.
    for (const Case& c : cases) EXPECT_EQ(get(apply_lines({c.line}), c.member), c.expected) << c.line;
}

TEST(SidecarOutputLine, AcceptedValuesStayUntilReplaced) {
    // The second line's 130 is out of range, so 50 stays. Its lack of driver keys and of fans
    // still resets the driver flag and empties the fans.
    auto s = apply_lines({R"({"cpu_temp":50,"driver_loaded":true,"fans":[{"id":"a"}]})", R"({"cpu_temp":130})"});
    EXPECT_EQ(s.cpu_temp, 50.0f);
    EXPECT_FALSE(s.driver_active);  // every parsed line sets it
    EXPECT_TRUE(s.fans.empty());    // and replaces the fans
}

// With `driver_loaded` listed first, its value decides even when it is the number 1 rather than a
// boolean. A line that is not an object leaves the flag false.
TEST(SidecarOutputLine, DriverFlagFirstPresentKeyDecides) {
    EXPECT_TRUE(apply_lines({R"({"driver_active":true})"}).driver_active);
    EXPECT_FALSE(apply_lines({R"({"driver_loaded":1,"driver_active":true})"}).driver_active);
    EXPECT_TRUE(apply_lines({R"({"driver_loaded":true,"driver_active":false})"}).driver_active);
    EXPECT_FALSE(apply_lines({R"([true])"}).driver_active);
}

TEST(SidecarOutputLine, FanElements) {
    // Of five elements, two survive: the bare `{"rpm":900}`, the number 7, and the object whose id
    // and name are not strings are all dropped. An empty id is kept. A missing rpm becomes 0 and a
    // missing header port stays empty.
    auto s = apply_lines({R"({"fans":[{"rpm":900},{"id":"","name":"Rear","percent":40},)"
                          R"({"id":"sys1","name":"Front","raw_name":"fan2","identifier":"/lpc/0/fan/1",)"
                          R"("rpm":812.5,"header_port":"SYS_FAN1"},7,{"id":5,"name":["x"]}]})"});
    ASSERT_EQ(s.fans.size(), 2u);
    EXPECT_EQ(s.fans[0].id, "");
    EXPECT_EQ(s.fans[0].name, "Rear");
    EXPECT_EQ(s.fans[0].rpm, 0.0f);
    EXPECT_EQ(s.fans[0].percent, 40.0f);
    EXPECT_FALSE(s.fans[0].header_port.has_value());
    EXPECT_EQ(s.fans[1].raw_name, "fan2");
    EXPECT_EQ(s.fans[1].identifier, "/lpc/0/fan/1");
    EXPECT_EQ(s.fans[1].rpm, 812.5f);
    EXPECT_EQ(s.fans[1].header_port, "SYS_FAN1");
}

// An empty disk list keeps the previous one, while a non-empty list replaces it whole.
// `health_pct` 97.0 is rejected because it is written as a decimal.
TEST(SidecarOutputLine, DisksReplacedOnlyByNonEmptyListAndHealthRules) {
    auto s = apply_lines({R"({"disks":[{"name":"Old","health_pct":90}]})", R"({"disks":[]})"});
    ASSERT_EQ(s.disks.size(), 1u);
    EXPECT_EQ(s.disks[0].name, "Old");
    s = apply_lines({R"({"disks":[{"name":"Old","health_pct":90}]})", R"({"disks":[{"name":"New","health_pct":97.0}]})"});
    ASSERT_EQ(s.disks.size(), 1u);
    EXPECT_EQ(s.disks[0].name, "New");
    EXPECT_FALSE(s.disks[0].health_pct.has_value());
    // The nameless disks, `{"name":""}` and `{"health_pct":5}`, are dropped, leaving A to F. Only
    // plain integers from 0 to 100 survive as health.
    s = apply_lines({R"({"disks":[{"name":""},{"health_pct":5},{"name":"A","identifier":"/nvme/0","health_pct":100,"temp_c":41.5},)"
                     R"({"name":"B","health_pct":4294967393},{"name":"C","health_pct":-3},{"name":"D","health_pct":1e2},)"
                     R"({"name":"E","health_pct":18446744073709551615},{"name":"F","health_pct":0}]})"});
    ASSERT_EQ(s.disks.size(), 6u);
    EXPECT_EQ(s.disks[0].identifier, "/nvme/0");
    EXPECT_EQ(s.disks[0].health_pct, 100);
    EXPECT_EQ(s.disks[0].temp_c, 41.5f);
    EXPECT_FALSE(s.disks[1].health_pct.has_value());  // 2^32 + 97 would wrap to 97
    EXPECT_FALSE(s.disks[2].health_pct.has_value());
    EXPECT_FALSE(s.disks[3].health_pct.has_value());  // exponent form
    EXPECT_FALSE(s.disks[4].health_pct.has_value());  // beyond signed 64 bits
    EXPECT_EQ(s.disks[5].health_pct, 0);
}

TEST(SidecarOutputLine, CoreFrequencies) {
    // Non-numeric elements are dropped. An empty list keeps the previous values, and a list with
    // nothing usable leaves the member empty. Here 0.1 GHz is kept per core, while
    // `cpu_frequency_ghz` rejects 0.5.
    auto s = apply_lines({R"({"core_frequencies_ghz":["x",4.2]})"});
    EXPECT_EQ(s.core_frequencies_ghz, std::vector<float>{4.2f});
    s = apply_lines({R"({"core_frequencies_ghz":[4.2,0.1]})", R"({"core_frequencies_ghz":[]})"});
    EXPECT_EQ(s.core_frequencies_ghz, (std::vector<float>{4.2f, 0.1f}));
    EXPECT_FALSE(apply_lines({R"({"core_frequencies_ghz":["x"]})"}).core_frequencies_ghz.has_value());
}

TEST(SidecarOutputLine, SkippedLinesChangeNothing) {
    // Deep nesting, white space alone, plain text, truncated JSON and a NUL followed by garbage
    // each return false. Each leaves the snapshot as the valid line set it.
    const std::string deep = "{\"fans\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    for (const std::string& bad : {std::string("   "), std::string("not json"), std::string("{\"cpu_temp\":50"),
                                  std::string("\xC2\xA0\t "), deep,
                                  std::string(R"({"driver_active":false,"fans":[]})") + '\0' + "{{{{ not json"}) {
        SharedSidecarSnapshot shared;
        apply_sidecar_output_line(shared, R"({"driver_active":true,"fans":[{"id":"a"}],"cpu_temp":40})");
        EXPECT_FALSE(apply_sidecar_output_line(shared, bad)) << bad.substr(0, 40);
        auto s = shared.copy();
        EXPECT_TRUE(s.driver_active);
        EXPECT_EQ(s.fans.size(), 1u);
    }
    // Unicode white space around a line is trimmed, not a parse failure.
    EXPECT_EQ(apply_lines({"\xE2\x80\x83{\"cpu_temp\":44}\xC2\xA0"}).cpu_temp, 44.0f);
}

TEST(SidecarReader, InvalidUtf8LineIsSkippedAndTheNextLineArrives) {
    // The line with bytes 0xFF 0xFE is rejected whole, including its `cpu_temp` of 40; the next
    // line's 55.5 arrives.
    auto s = read_through_pipe("{\"cpu_temp\":40,\"name\":\"\xFF\xFE\"}\n{\"cpu_temp\":55.5,\"driver_loaded\":true}\n");
    EXPECT_EQ(s.cpu_temp, 55.5f);
    EXPECT_TRUE(s.driver_active);
}

TEST(SidecarReader, CrLfLinesAndLastLineWithoutNewline) {
    // The CR before LF is dropped, and the unterminated last line is applied when the pipe ends.
    auto s = read_through_pipe("{\"cpu_temp\":41}\r\n{\"aio_pump_rpm\":1200}");
    EXPECT_EQ(s.cpu_temp, 41.0f);
    EXPECT_EQ(s.aio_pump_rpm, 1200.0f);
}

TEST(SidecarReader, OverlongLineDiscardedAndReadingGoesOn) {
    // The 1 MiB line is thrown away together with its `cpu_temp` of 60, so the earlier 42 stays,
    // and the line after it is read normally.
    std::string huge = "{\"cpu_temp\":60,\"pad\":\"" + std::string(1u << 20, 'x') + "\"}\n";
    auto s = read_through_pipe("{\"cpu_temp\":42}\n" + huge + "{\"cpu_power\":33}\n");
    EXPECT_EQ(s.cpu_temp, 42.0f);
    EXPECT_EQ(s.cpu_power, 33.0f);
}

TEST(SidecarReader, EndOfPipeKeepsLastValues) {
    auto s = read_through_pipe("{\"cpu_temp\":47,\"disks\":[{\"name\":\"X\"}]}\n");
    EXPECT_EQ(s.cpu_temp, 47.0f);
    EXPECT_EQ(s.disks.size(), 1u);
}

// Nobody waits on the pipe: each read takes what is there and returns; a line cut anywhere
// (here inside a number) is applied whole once its rest arrives, and only then.
TEST(SidecarReader, ALineCutBetweenReadsIsAppliedWholeOnceItsRestArrives) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Holding the write end in `UniqueFd` lets `reset()` close it later to end the pipe.
    halvex::platform::UniqueFd write_end(fds[1]);
    SharedSidecarSnapshot shared;
    attach_sidecar_output(shared, halvex::platform::UniqueFd(fds[0]));

    EXPECT_TRUE(read_sidecar_output(shared)) << "an empty pipe is read without waiting";
    // Only the first line ends with a newline; `{"cpu_temp":6` waits in the reader's buffer.
    write_text(fds[1], "{\"cpu_temp\":40}\n{\"cpu_temp\":6");
    EXPECT_TRUE(read_sidecar_output(shared));
    EXPECT_EQ(shared.copy().cpu_temp, 40.0f) << "the whole line is applied, the cut one is not";
    EXPECT_TRUE(read_sidecar_output(shared));
    EXPECT_EQ(shared.copy().cpu_temp, 40.0f);
    // The added bytes still bring no line end, so neither `cpu_temp` nor `cpu_power` changes.
    write_text(fds[1], "1.5,\"cpu_power\":");
    EXPECT_TRUE(read_sidecar_output(shared));
    EXPECT_EQ(shared.copy().cpu_temp, 40.0f);
    EXPECT_FALSE(shared.copy().cpu_power.has_value());
    // Completes the buffered line as `{"cpu_temp":61.5,"cpu_power":25}`; its CRLF ending is
    // accepted, and the next line is applied in the same read.
    write_text(fds[1], "25}\r\n{\"aio_pump_rpm\":900}\n");
    EXPECT_TRUE(read_sidecar_output(shared));
    const auto s = shared.copy();
    EXPECT_EQ(s.cpu_temp, 61.5f);
    EXPECT_EQ(s.cpu_power, 25.0f);
    EXPECT_EQ(s.aio_pump_rpm, 900.0f);

    write_end.reset();
    // Once the end is seen, later reads stay false and the values applied so far remain.
    EXPECT_FALSE(read_sidecar_output(shared)) << "the pipe's end detaches it";
    EXPECT_FALSE(read_sidecar_output(shared));
    EXPECT_EQ(shared.copy().cpu_temp, 61.5f);
}

TEST(SidecarReader, LinesLargerThanOneReadAndManyPerReadAllArrive) {
    // A line longer than one read's buffer, then a thousand short lines at once.
    std::string bytes = "{\"cpu_voltage_v\":1.2,\"pad\":\"" + std::string(100'000, 'y') + "\"}\n";
    // The lines are applied in order, so the last `cpu_fan_rpm`, 1000, is the one that remains.
    for (int i = 1; i <= 1000; ++i) bytes += "{\"cpu_fan_rpm\":" + std::to_string(i) + "}\n";
    auto s = read_through_pipe(bytes);
    EXPECT_EQ(s.cpu_voltage, 1.2f);
    EXPECT_EQ(s.cpu_fan_rpm, 1000.0f);
}

TEST(SidecarReader, NoPipeAttachedReadsNothing) {
    // Without an attached pipe a read returns false and changes nothing.
    SharedSidecarSnapshot shared;
    EXPECT_FALSE(read_sidecar_output(shared));
    EXPECT_FALSE(shared.copy().cpu_temp.has_value());
}
