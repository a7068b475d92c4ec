// Firestore REST values: timestamps, ordering and equality as Firestore
// defines them, and the plain-JSON form used by the seed and the test controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace localcloud {

using Json = nlohmann::ordered_json;

// An instant with microsecond precision, as Firestore keeps it.
struct Timestamp {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;  // always a multiple of 1000
    auto operator<=>(const Timestamp&) const = default;
};

// Reads RFC 3339 ("2026-01-02T03:04:05.123Z", offsets allowed); nanoseconds
// beyond the microsecond are dropped, as the real store drops them.
std::optional<Timestamp> parse_timestamp(std::string_view text);
// Writes the form the SDK accepts: six fraction digits and a trailing "Z".
std::string format_timestamp(const Timestamp& ts);
Timestamp now_timestamp();
// Midnight UTC of the current day plus `days`.
Timestamp day_start(const Timestamp& now, int days);

// Type classes in Firestore's value order.
enum class ValueType { Null, Boolean, Number, Timestamp, String, Bytes, Reference, GeoPoint, Array, Map, Invalid };
ValueType value_type(const Json& value);
bool is_nan_value(const Json& value);

// Three-way comparison in Firestore's order (NaN first among numbers; integers
// and doubles compare by their numeric value).
int compare_values(const Json& a, const Json& b);
// Equality as filters use it: like compare_values, but NaN equals nothing.
bool values_equal(const Json& a, const Json& b);

// Document names compare segment by segment.
int compare_names(std::string_view a, std::string_view b);

// Plain JSON to a Firestore value. Objects with one special key are markers:
// {"$timestamp": "<RFC 3339>"}, {"$day": n} (midnight UTC, n days from now),
// {"$now": {"days": d, "hours": h, "minutes": m}} (an instant relative to now).
Json encode_plain(const Json& plain, const Timestamp& now);
Json encode_plain_fields(const Json& plain_object, const Timestamp& now);
// Firestore value to plain JSON; timestamps become {"$timestamp": "<RFC 3339>"}.
Json decode_value(const Json& value);
Json decode_fields(const Json& fields);

// A field path ("a.b", "`x.y`.z") split into its segments; empty on a malformed path.
std::vector<std::string> split_field_path(std::string_view path);
// The value at a path inside a document's fields, or nullptr.
const Json* field_at(const Json& fields, const std::vector<std::string>& path);
void set_field(Json& fields, const std::vector<std::string>& path, Json value);
void remove_field(Json& fields, const std::vector<std::string>& path);

}  // namespace localcloud
