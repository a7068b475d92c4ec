/*
 * Turns the protocol's Qt date-times into ISO-8601 text. A DateTime's Julian day and milliseconds
 * since midnight become milliseconds since 1970 in wall_clock_epoch_ms. format_epoch_ms then
 * splits that count into a civil date, through civil_from_days, and a time of day. utc_text first
 * subtracts an offset chosen by the spec: none for Local and Utc, the stored seconds for
 * OffsetFromUtc, and for TimeZone only what fixed_zone_offset can read from the id. Both public
 * texts call is_valid first, and its ranges keep the arithmetic far from overflow.
 */
#include "wsjtx/date_time.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace varlune::wsjtx {
namespace {

// Qt's Julian day for the Unix epoch, so subtracting it gives days since 1970-01-01.
constexpr std::int64_t JULIAN_DAY_OF_1970_01_01 = 2440588;
constexpr std::int64_t JULIAN_DAY_MIN = 1721426;  // 0001-01-01
constexpr std::int64_t JULIAN_DAY_MAX = 5373484;  // 9999-12-31
constexpr std::int64_t MS_PER_DAY = 86'400'000;
// The widest offset accepted, both from a spec 2 value and from a fixed zone id.
constexpr std::int32_t MAX_OFFSET_SECONDS = 14 * 3600;

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian calendar (H. Hinnant's
// civil_from_days).
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 belong to the next civil year in the March-based count, hence the +1.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Milliseconds since 1970-01-01T00:00 as ISO-8601 text, or nullopt outside
// the years 1 to 9999.
std::optional<std::string> format_epoch_ms(std::int64_t epoch_ms, bool utc) {
    // Division truncates toward zero, so a negative count first gets a negative remainder; the
    // correction moves it into 0..MS_PER_DAY-1 and borrows a day. Example: -1 ms gives days 0 and
    // ms -1, then ms 86399999 and day -1, which is 1969-12-31T23:59:59.999.
    std::int64_t days = epoch_ms / MS_PER_DAY;
    std::int64_t ms = epoch_ms % MS_PER_DAY;
    if (ms < 0) {
        ms += MS_PER_DAY;
        --days;
    }
    const Civil date = civil_from_days(days);
    if (date.year < 1 || date.year > 9999) {
        return std::nullopt;
    }
    // The longest text, 9999-12-31T23:59:59.999Z, is 24 characters, well within 32.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%s", static_cast<int>(date.year), date.month,
                  date.day, static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000), utc ? "Z" : "");
    return std::string(text);
}

std::int64_t wall_clock_epoch_ms(const DateTime& value) {
    // Julian day 2440589 with ms_of_day 0 gives 86400000, midnight of 1970-01-02. Callers check
    // is_valid first, which bounds the day count.
    return (value.julian_day - JULIAN_DAY_OF_1970_01_01) * MS_PER_DAY + value.ms_of_day;
}

bool read_two_digits(std::string_view text, std::size_t at, int& out) {
    if (text.size() < at + 2 || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') {
        return false;
    }
    out = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// The offset of a zone id that names UTC itself or Qt's fixed-offset ids
// ("UTC+02:00", "UTC-03"); nullopt for any other zone.
std::optional<std::int32_t> fixed_zone_offset(std::string_view zone) {
    if (zone == "UTC" || zone == "Etc/UTC" || zone == "GMT" || zone == "Etc/GMT" || zone == "UTC+00:00") {
        return 0;
    }
    // Only "UTC" plus a sign, two hour digits and optionally ":" with two minute digits is read,
    // so the length is 6 or 9. Examples: "UTC-03" gives -10800, "UTC+05:30" gives 19800, and
    // "UTC+14:30" exceeds the limit and gives nullopt.
    if (zone.size() < 6 || zone.substr(0, 3) != "UTC" || (zone[3] != '+' && zone[3] != '-')) {
        return std::nullopt;
    }
    int hours = 0;
    int minutes = 0;
    if (!read_two_digits(zone, 4, hours)) {
        return std::nullopt;
    }
    if (zone.size() == 6) {
        minutes = 0;
    } else if (zone.size() != 9 || zone[6] != ':' || !read_two_digits(zone, 7, minutes)) {
        return std::nullopt;
    }
    if (minutes > 59) {
        return std::nullopt;
    }
    const std::int32_t seconds = hours * 3600 + minutes * 60;
    if (seconds > MAX_OFFSET_SECONDS) {
        return std::nullopt;
    }
    return zone[3] == '-' ? -seconds : seconds;
}

}  // namespace

bool is_valid(const DateTime& value) {
    // Requiring ms_of_day below one day also rejects Qt's null time 0xFFFFFFFF. The offset is
    // checked only for spec 2, the only spec that uses it.
    return value.julian_day >= JULIAN_DAY_MIN && value.julian_day <= JULIAN_DAY_MAX && value.ms_of_day < MS_PER_DAY &&
           (value.spec != DateTime::Spec::OffsetFromUtc ||
            (value.offset_seconds >= -MAX_OFFSET_SECONDS && value.offset_seconds <= MAX_OFFSET_SECONDS));
}

std::string wall_clock_text(const DateTime& value) {
    if (!is_valid(value)) {
        return {};
    }
    // An invalid value yields the empty string rather than an error.
    return format_epoch_ms(wall_clock_epoch_ms(value), false).value_or("");
}

std::optional<std::string> utc_text(const DateTime& value) {
    if (!is_valid(value)) {
        return std::nullopt;
    }
    std::int32_t offset = 0;
    switch (value.spec) {
    // Local is handled as UTC, so no offset is subtracted.
    case DateTime::Spec::Local:
    case DateTime::Spec::Utc: break;
    case DateTime::Spec::OffsetFromUtc: offset = value.offset_seconds; break;
    case DateTime::Spec::TimeZone: {
        auto fixed = fixed_zone_offset(value.zone);
        if (!fixed) {
            return std::nullopt;
        }
        offset = *fixed;
        break;
    }
    }
    // Subtracting the offset turns wall time into UTC: 12:00 with offset 7200 s becomes 10:00Z.
    // Near the ends of the valid range this can leave the years 1..9999, and format_epoch_ms then
    // returns nullopt.
    return format_epoch_ms(wall_clock_epoch_ms(value) - std::int64_t{offset} * 1000, true);
}

}  // namespace varlune::wsjtx
