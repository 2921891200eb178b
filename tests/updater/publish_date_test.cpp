// Publication dates: RFC 3339 text in, the update dialog's date text out.
#include <gtest/gtest.h>

#include "updater/publish_date.hpp"

using namespace halvex::updater;

namespace {

// Each row pairs an accepted RFC 3339 text with the dialog text expected for it. The rows show
// that the hour loses its leading zero, a fraction is always written (".0" when there is none, and
// ".120" trimmed to ".12"), and the offset gains a seconds part. They also show that a lowercase
// "t" or "z", a space in place of "T", and a time with no seconds are all accepted.
TEST(PublishDate, WrittenInTheDialogsTextForm) {
    struct Case {
        const char* rfc3339;
        const char* text;
    };
    const Case cases[] = {
        {"2025-06-01T09:05:00.5+02:00", "2025-06-01 9:05:00.5 +02:00:00"},
        {"2025-01-15T14:30Z", "2025-01-15 14:30:00.0 +00:00:00"},
        {"2025-01-15T14:30:00Z", "2025-01-15 14:30:00.0 +00:00:00"},
        {"2024-12-31T23:59:59-05:00", "2024-12-31 23:59:59.0 -05:00:00"},
        {"2025-03-04T00:00:07.123456789+05:30", "2025-03-04 0:00:07.123456789 +05:30:00"},
        {"2025-03-04T10:00:07.120+00:00", "2025-03-04 10:00:07.12 +00:00:00"},
        {"2025-03-04T10:00:07.0000000011z", "2025-03-04 10:00:07.000000001 +00:00:00"},  // past 9 digits: cut
        {"0099-02-03t01:02:03-00:30", "0099-02-03 1:02:03.0 -00:30:00"},
        {"2024-02-29 12:00:00+00:00", "2024-02-29 12:00:00.0 +00:00:00"},
    };
    for (const auto& c : cases) {
        auto d = parse_rfc3339(c.rfc3339);
        // ASSERT ends the test at the first refused text, so *d is never read from an empty
        // result.
        ASSERT_TRUE(d) << c.rfc3339;
        EXPECT_EQ(publish_date_text(*d), c.text) << c.rfc3339;
    }
}

// -09:45 is kept as -(9*3600 + 45*60) = -35100 seconds, and the clock fields stay local. Moving
// them to UTC would give 09:15 on 2 June instead of hour 23 on day 1.
TEST(PublishDate, KeepsTheGivenOffset) {
    auto d = parse_rfc3339("2025-06-01T23:30:00-09:45");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->offset_seconds, -(9 * 3600 + 45 * 60));
    EXPECT_EQ(d->hour, 23u);
    EXPECT_EQ(d->day, 1u);
}

// The default date writes month and day as 01. A negative year is padded to four digits after its
// sign, giving -0044. An offset of -(5*3600 + 7) = -18007 seconds is written with its seconds as
// -05:00:07.
TEST(PublishDate, YearsOutsideFourDigitsAndNegativeYearsAreWritten) {
    PublishDate d;
    d.year = 12345;
    EXPECT_EQ(publish_date_text(d), "12345-01-01 0:00:00.0 +00:00:00");
    d.year = -44;
    d.offset_seconds = -(5 * 3600 + 7);
    EXPECT_EQ(publish_date_text(d), "-0044-01-01 0:00:00.0 -05:00:07");
}

// These are refused: no offset, month 13, 29 February in 2025, 31 April, hour 24, minute 60, an
// empty fraction, a one-digit or colonless offset, a trailing space, a two-digit year, wrong
// separators and offset hour 24.
TEST(PublishDate, TextsThatAreNoDateAreRefused) {
    for (const char* bad : {"", "2025-06-01", "2025-06-01T09:05:00", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                            "2025-04-31T00:00:00Z", "2025-06-01T24:00:00Z", "2025-06-01T09:60:00Z",
                            "2025-06-01T09:05:00.Z", "2025-06-01T09:05:00+2:00", "2025-06-01T09:05:00+02:00 ",
                            "2025-06-01T09:05:00+0200", "25-06-01T09:05:00Z", "2025/06/01T09:05:00Z",
                            "2025-06-01X09:05:00Z", "2025-06-01T09:05:00+24:00", "tomorrow"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

}  // namespace
