// Qt date-times as calendar text: Julian days, time specs, the UTC instant
// where it can be known here, and values that are no date-time at all.
#include "wsjtx/date_time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace varlune::wsjtx {
namespace {

using Spec = DateTime::Spec;

// Builds a DateTime in member order: Julian day, milliseconds of day, spec, offset in seconds,
// zone id; offset 0 and an empty zone are what the cases without an offset or zone pass.
DateTime dt(std::int64_t jd, std::uint32_t ms, Spec spec, std::int32_t offset = 0, std::string zone = {}) {
    return DateTime{jd, ms, spec, offset, std::move(zone)};
}

// The wall text prints the stored day and time whatever the spec, so every 00:30 case prints the
// same text, while the UTC text applies the spec.
TEST(DateTime, WallClockAndUtc) {
    constexpr std::int64_t JD_2000_01_01 = 2451545;
    constexpr std::int64_t JD_2024_02_29 = 2460370;
    constexpr std::uint32_t MS_0030 = 30 * 60 * 1000;
    struct Case {
        const char* name;
        DateTime value;
        std::string wall;
        std::optional<std::string> utc;
    };
    // UTC is wall time minus the offset: 00:30 with +3600 gives 23:30 on the previous day, and
    // with -10800 it gives 03:30. Fixed zones written as UTC-03:00 or UTC+05 are read like
    // offsets. A named zone, the form UTC+5, or a UTC instant past 9999-12-31 give no UTC text.
    const Case cases[] = {
        {"UTC", dt(JD_2000_01_01, 0, Spec::Utc), "2000-01-01T00:00:00.000", "2000-01-01T00:00:00.000Z"},
        {"leap day, last millisecond", dt(JD_2024_02_29, 86'399'999, Spec::Utc), "2024-02-29T23:59:59.999",
         "2024-02-29T23:59:59.999Z"},
        {"local is taken as UTC", dt(JD_2024_02_29, MS_0030, Spec::Local), "2024-02-29T00:30:00.000",
         "2024-02-29T00:30:00.000Z"},
        {"offset ahead of UTC crosses midnight back", dt(JD_2024_02_29, MS_0030, Spec::OffsetFromUtc, 3600),
         "2024-02-29T00:30:00.000", "2024-02-28T23:30:00.000Z"},
        {"offset behind UTC", dt(JD_2024_02_29, MS_0030, Spec::OffsetFromUtc, -10800), "2024-02-29T00:30:00.000",
         "2024-02-29T03:30:00.000Z"},
        {"zone UTC", dt(JD_2024_02_29, MS_0030, Spec::TimeZone, 0, "UTC"), "2024-02-29T00:30:00.000",
         "2024-02-29T00:30:00.000Z"},
        {"fixed zone UTC-03:00", dt(JD_2024_02_29, MS_0030, Spec::TimeZone, 0, "UTC-03:00"), "2024-02-29T00:30:00.000",
         "2024-02-29T03:30:00.000Z"},
        {"fixed zone UTC+05", dt(JD_2024_02_29, MS_0030, Spec::TimeZone, 0, "UTC+05"), "2024-02-29T00:30:00.000",
         "2024-02-28T19:30:00.000Z"},
        {"named zone is left to the page", dt(JD_2024_02_29, MS_0030, Spec::TimeZone, 0, "Europe/Madrid"),
         "2024-02-29T00:30:00.000", std::nullopt},
        {"malformed fixed zone", dt(JD_2024_02_29, MS_0030, Spec::TimeZone, 0, "UTC+5"), "2024-02-29T00:30:00.000",
         std::nullopt},
        {"first day of year 1", dt(1721426, 0, Spec::Utc), "0001-01-01T00:00:00.000", "0001-01-01T00:00:00.000Z"},
        {"UTC would fall in year 10000", dt(5373484, 86'399'000, Spec::OffsetFromUtc, -3600), "9999-12-31T23:59:59.000",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case here must also count as valid, so a nullopt UTC text is not a sign of an
        // invalid value.
        EXPECT_TRUE(is_valid(c.value));
        EXPECT_EQ(wall_clock_text(c.value), c.wall);
        EXPECT_EQ(utc_text(c.value), c.utc);
    }
}

TEST(DateTime, InvalidValues) {
    // A day before year 1 or after year 9999, a full day of milliseconds, an offset one second
    // past fourteen hours and the extreme Julian days are all expected to be refused.
    const DateTime cases[] = {
        dt(std::numeric_limits<std::int64_t>::min(), 0xFFFFFFFF, Spec::Local),  // Qt's null date-time
        dt(1721425, 0, Spec::Utc),                                              // before year 1
        dt(5373485, 0, Spec::Utc),                                              // after year 9999
        dt(2451545, 86'400'000, Spec::Utc),                                     // 24:00
        dt(2451545, 0, Spec::OffsetFromUtc, 14 * 3600 + 1),
        dt(std::numeric_limits<std::int64_t>::max(), 0, Spec::Utc),
    };
    // For each of these, the wall text must be empty and the UTC text absent.
    for (const DateTime& value : cases) {
        SCOPED_TRACE(value.julian_day);
        EXPECT_FALSE(is_valid(value));
        EXPECT_EQ(wall_clock_text(value), "");
        EXPECT_EQ(utc_text(value), std::nullopt);
    }
}

}  // namespace
}  // namespace varlune::wsjtx
