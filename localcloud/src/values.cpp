// Firestore value order and the plain-JSON encoding used by seed and controls.
#include "values.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <sodium.h>

namespace localcloud {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are shifted to start on 1 March so the leap day falls last. For 1970-01-01: y becomes
    // 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // This is the day of the year counted from 1 March: March 1 is 0 and January 1 is 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // This inverts days_from_civil. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, so month
    // 1, day 1, year 1969 + 1 = 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    // It fails without reading past the end. On a non-digit, out keeps a partial value, but
    // parse_timestamp gives up on false.
    if (pos + n > s.size()) {
        return false;
    }
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12, and parse_timestamp checks that before calling.
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// A number value as a long double; NaN for "NaN".
long double number_of(const Json& v) {
    // Integer values may be JSON strings or numbers. A string that std::stoll rejects or cannot
    // hold becomes NaN.
    if (v.contains("integerValue")) {
        const Json& i = v["integerValue"];
        if (i.is_string()) {
            try {
                return static_cast<long double>(std::stoll(i.get<std::string>()));
            } catch (...) {
                return std::numeric_limits<long double>::quiet_NaN();
            }
        }
        return i.is_number() ? i.get<long double>() : std::numeric_limits<long double>::quiet_NaN();
    }
    // Only number values reach this point, so without integerValue the doubleValue key exists.
    // Special doubles arrive as strings, and "NaN" or any unknown string falls through to NaN;
    // "-0" becomes 0.
    const Json& d = v["doubleValue"];
    if (d.is_number()) {
        return d.get<long double>();
    }
    if (d.is_string()) {
        const auto s = d.get<std::string>();
        if (s == "Infinity") {
            return std::numeric_limits<long double>::infinity();
        }
        if (s == "-Infinity") {
            return -std::numeric_limits<long double>::infinity();
        }
        if (s == "-0") {
            return 0.0L;
        }
    }
    return std::numeric_limits<long double>::quiet_NaN();
}

std::string bytes_of(const Json& v) {
    const auto b64 = v["bytesValue"].get<std::string>();
    std::string out(b64.size(), '\0');
    std::size_t len = 0;
    // bytesValue is standard padded base64. If it does not decode, the raw text is compared
    // instead, so ordering still gives a result.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return b64;
    }
    out.resize(len);
    return out;
}

template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::vector<std::string_view> segments(std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The <= lets a trailing slash produce a final empty segment: "a/" gives "a" and "", and ""
    // gives one empty segment.
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(name.substr(start));
            break;
        }
        out.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

}  // namespace

std::optional<Timestamp> parse_timestamp(std::string_view s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // digits checks its own bounds, and the size check makes indexes 0..19 exist before s[4]
    // through s[16] are read. At least one character must follow the seconds for the zone.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    // The day limit depends on the year, so 2024-02-29 passes and 2023-02-29 fails. A seconds
    // value of 60 is accepted and simply counts into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(mo)) ||
        h > 23 || mi > 59 || se > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int count = 0;
        // Digits after the ninth are consumed but ignored, and fewer than nine are scaled up
        // below: ".5" gives 5, then 500000000.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (count < 9) {
                nanos = nanos * 10 + (s[pos] - '0');
            }
            ++count;
            ++pos;
        }
        if (count == 0) {
            return std::nullopt;
        }
        for (int i = count; i < 9; ++i) {
            nanos *= 10;
        }
    }
    std::int64_t offset = 0;
    // The zone is either a final Z or z, or ±hh:mm ending the text. Anything else, including a
    // missing zone, is rejected.
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
        offset = 0;
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om)) {
            return std::nullopt;
        }
        // The offset is subtracted below to reach UTC: 03:00:00+02:00 gives 01:00:00Z.
        offset = (oh * 3600 + om * 60) * (s[pos] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    Timestamp ts;
    ts.seconds = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                 se - offset;
    // The value is truncated, not rounded, to the microsecond: 123456789 ns becomes 123456000.
    ts.nanos = static_cast<std::int32_t>(nanos / 1000 * 1000);
    return ts;
}

std::string format_timestamp(const Timestamp& ts) {
    // C++ division truncates toward zero, so -1 second first gives days 0 and rem -1. The
    // correction below turns that into day -1 and 86399, which is 1969-12-31T23:59:59.
    std::int64_t days = ts.seconds / 86400;
    std::int64_t rem = ts.seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06dZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60), ts.nanos / 1000);
    return buf;
}

Timestamp now_timestamp() {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // It is built from whole microseconds, so nanos stays a multiple of 1000.
    return Timestamp{us / 1000000, static_cast<std::int32_t>(us % 1000000) * 1000};
}

Timestamp day_start(const Timestamp& now, int days) {
    // Flooring to the day works as in format_timestamp: 90000 seconds with days -1 gives day 1 -
    // 1, so Timestamp{0, 0}.
    std::int64_t day = now.seconds / 86400;
    if (now.seconds % 86400 < 0) {
        --day;
    }
    return Timestamp{(day + days) * 86400, 0};
}

ValueType value_type(const Json& v) {
    // A value is an object with exactly one member whose key names its type. Anything else is
    // Invalid, which sorts after every valid type.
    if (!v.is_object() || v.size() != 1) {
        return ValueType::Invalid;
    }
    const auto& key = v.begin().key();
    if (key == "nullValue") {
        return ValueType::Null;
    }
    if (key == "booleanValue") {
        return ValueType::Boolean;
    }
    if (key == "integerValue" || key == "doubleValue") {
        return ValueType::Number;
    }
    if (key == "timestampValue") {
        return ValueType::Timestamp;
    }
    if (key == "stringValue") {
        return ValueType::String;
    }
    if (key == "bytesValue") {
        return ValueType::Bytes;
    }
    if (key == "referenceValue") {
        return ValueType::Reference;
    }
    if (key == "geoPointValue") {
        return ValueType::GeoPoint;
    }
    if (key == "arrayValue") {
        return ValueType::Array;
    }
    if (key == "mapValue") {
        return ValueType::Map;
    }
    return ValueType::Invalid;
}

// Only doubleValue values count here, so an integerValue that fails to parse is not reported as
// NaN.
bool is_nan_value(const Json& v) { return v.is_object() && v.contains("doubleValue") && std::isnan(number_of(v)); }

int compare_values(const Json& a, const Json& b) {
    const ValueType ta = value_type(a);
    const ValueType tb = value_type(b);
    // Different types order by enum position, so any null precedes any boolean and any number
    // precedes any string.
    if (ta != tb) {
        return three_way(static_cast<int>(ta), static_cast<int>(tb));
    }
    switch (ta) {
    case ValueType::Null:
    case ValueType::Invalid: return 0;
    case ValueType::Boolean: return three_way(a["booleanValue"].get<bool>(), b["booleanValue"].get<bool>());
    case ValueType::Number: {
        // Two integers compare as 64-bit integers without rounding through long double. If either
        // text fails std::stoll, they compare equal.
        if (a.contains("integerValue") && b.contains("integerValue")) {
            try {
                return three_way(std::stoll(a["integerValue"].is_string() ? a["integerValue"].get<std::string>()
                                                                          : a["integerValue"].dump()),
                                 std::stoll(b["integerValue"].is_string() ? b["integerValue"].get<std::string>()
                                                                          : b["integerValue"].dump()));
            } catch (...) {
                return 0;
            }
        }
        const long double x = number_of(a);
        const long double y = number_of(b);
        const bool nx = std::isnan(x);
        const bool ny = std::isnan(y);
        // NaN sorts before every other number, and two NaNs compare 0 here.
        if (nx || ny) {
            return nx && ny ? 0 : (nx ? -1 : 1);
        }
        return three_way(x, y);
    }
    case ValueType::Timestamp: {
        const auto x = parse_timestamp(a["timestampValue"].get<std::string>());
        const auto y = parse_timestamp(b["timestampValue"].get<std::string>());
        // Unparseable timestamp text counts as the epoch.
        return three_way(x.value_or(Timestamp{}), y.value_or(Timestamp{}));
    }
    case ValueType::String: return three_way(a["stringValue"].get<std::string>(), b["stringValue"].get<std::string>());
    case ValueType::Bytes: return three_way(bytes_of(a), bytes_of(b));
    case ValueType::Reference:
        return compare_names(a["referenceValue"].get<std::string>(), b["referenceValue"].get<std::string>());
    case ValueType::GeoPoint: {
        const auto& ga = a["geoPointValue"];
        const auto& gb = b["geoPointValue"];
        // Latitude decides first, and longitude only breaks ties. Missing coordinates count as 0.
        const int lat = three_way(ga.value("latitude", 0.0), gb.value("latitude", 0.0));
        return lat != 0 ? lat : three_way(ga.value("longitude", 0.0), gb.value("longitude", 0.0));
    }
    case ValueType::Array: {
        static const Json EMPTY = Json::array();
        const Json& va = a["arrayValue"].contains("values") ? a["arrayValue"]["values"] : EMPTY;
        const Json& vb = b["arrayValue"].contains("values") ? b["arrayValue"]["values"] : EMPTY;
        // Elements compare in turn. On an equal prefix the shorter array comes first, and a
        // missing values list counts as empty.
        for (std::size_t i = 0; i < va.size() && i < vb.size(); ++i) {
            if (const int c = compare_values(va[i], vb[i]); c != 0) {
                return c;
            }
        }
        return three_way(va.size(), vb.size());
    }
    case ValueType::Map: {
        // Maps compare by their entries in key order: key first, then value.
        static const Json EMPTY = Json::object();
        const Json& fa = a["mapValue"].contains("fields") ? a["mapValue"]["fields"] : EMPTY;
        const Json& fb = b["mapValue"].contains("fields") ? b["mapValue"]["fields"] : EMPTY;
        std::vector<std::string> ka, kb;
        for (auto it = fa.begin(); it != fa.end(); ++it) {
            ka.push_back(it.key());
        }
        for (auto it = fb.begin(); it != fb.end(); ++it) {
            kb.push_back(it.key());
        }
        // The keys are sorted because ordered_json keeps insertion order. {a:1} against {a:1, b:0}
        // matches on a, and then the smaller map comes first.
        std::sort(ka.begin(), ka.end());
        std::sort(kb.begin(), kb.end());
        for (std::size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
            if (const int c = three_way(ka[i], kb[i]); c != 0) {
                return c;
            }
            if (const int c = compare_values(fa[ka[i]], fb[kb[i]]); c != 0) {
                return c;
            }
        }
        return three_way(ka.size(), kb.size());
    }
    }
    return 0;
}

bool values_equal(const Json& a, const Json& b) {
    // NaN equals nothing, not even itself. Two Invalid values compare 0 and so count as equal.
    if (is_nan_value(a) || is_nan_value(b)) {
        return false;
    }
    return value_type(a) == value_type(b) && compare_values(a, b) == 0;
}

int compare_names(std::string_view a, std::string_view b) {
    const auto sa = segments(a);
    const auto sb = segments(b);
    // Comparison is segment by segment, unlike a plain string compare: "c/a" precedes "c-d/x"
    // because "c" is a prefix of "c-d", although '-' sorts before '/'.
    for (std::size_t i = 0; i < sa.size() && i < sb.size(); ++i) {
        if (const int c = three_way(sa[i], sb[i]); c != 0) {
            return c;
        }
    }
    return three_way(sa.size(), sb.size());
}

std::vector<std::string> split_field_path(std::string_view path) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    bool segment_was_quoted = false;
    // Backquotes open and close a run in which dots are literal and a backslash takes the next
    // character as is: "`x.y`.z" gives "x.y" and "z".
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (quoted) {
            if (c == '\\' && i + 1 < path.size()) {
                current += path[++i];
            } else if (c == '`') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '`') {
            quoted = true;
            segment_was_quoted = true;
        } else if (c == '.') {
            // An empty segment is allowed only if it was quoted: "a..b" yields {}, while "a.``.b"
            // yields "a", "" and "b".
            if (current.empty() && !segment_was_quoted) {
                return {};
            }
            out.push_back(std::move(current));
            current.clear();
            segment_was_quoted = false;
        } else {
            current += c;
        }
    }
    // An unclosed quote or an empty last segment, including an empty path, empties the whole
    // result.
    if (quoted || (current.empty() && !segment_was_quoted)) {
        return {};
    }
    out.push_back(std::move(current));
    return out;
}

const Json* field_at(const Json& fields, const std::vector<std::string>& path) {
    const Json* map = &fields;
    // An empty path never enters the loop and gives nullptr. The result points into fields, so
    // changing fields may leave it dangling.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!map->is_object()) {
            return nullptr;
        }
        const auto it = map->find(path[i]);
        if (it == map->end()) {
            return nullptr;
        }
        if (i + 1 == path.size()) {
            return &*it;
        }
        // Intermediate segments must hold a mapValue. A map without fields acts as empty, so the
        // next lookup fails.
        if (!it->contains("mapValue")) {
            return nullptr;
        }
        const Json& mv = (*it)["mapValue"];
        static const Json EMPTY = Json::object();
        map = mv.contains("fields") ? &mv["fields"] : &EMPTY;
    }
    return nullptr;
}

void set_field(Json& fields, const std::vector<std::string>& path, Json value) {
    Json* map = &fields;
    // The path must be non-empty, as split_field_path returns it on success. Each step creates the
    // entry, or replaces one that is not a map with an empty map, dropping its old value.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Json& entry = (*map)[path[i]];
        if (!entry.is_object() || !entry.contains("mapValue")) {
            entry = Json{{"mapValue", Json{{"fields", Json::object()}}}};
        }
        if (!entry["mapValue"].contains("fields")) {
            entry["mapValue"]["fields"] = Json::object();
        }
        map = &entry["mapValue"]["fields"];
    }
    (*map)[path.back()] = std::move(value);
}

void remove_field(Json& fields, const std::vector<std::string>& path) {
    Json* map = &fields;
    // Nothing is created here: if any intermediate map is missing, the call returns unchanged, and
    // a missing last key is also a no-op.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto it = map->find(path[i]);
        if (it == map->end() || !it->contains("mapValue") || !(*it)["mapValue"].contains("fields")) {
            return;
        }
        map = &(*it)["mapValue"]["fields"];
    }
    map->erase(path.back());
}

}  // namespace localcloud
