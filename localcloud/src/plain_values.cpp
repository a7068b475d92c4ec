// The plain-JSON form of Firestore values used by the seed file and the test
// controls, with its markers for timestamps relative to the moment of seeding.
#include "values.hpp"

namespace localcloud {

Json encode_plain(const Json& plain, const Timestamp& now) {
    if (plain.is_null()) {
        return Json{{"nullValue", "NULL_VALUE"}};
    }
    if (plain.is_boolean()) {
        return Json{{"booleanValue", plain.get<bool>()}};
    }
    if (plain.is_number_integer()) {
        // Firestore carries integers as decimal text; dump gives that text, for example "-42".
        return Json{{"integerValue", plain.dump()}};
    }
    if (plain.is_number()) {
        return Json{{"doubleValue", plain.get<double>()}};
    }
    if (plain.is_string()) {
        return Json{{"stringValue", plain.get<std::string>()}};
    }
    if (plain.is_array()) {
        Json values = Json::array();
        for (const auto& item : plain) {
            values.push_back(encode_plain(item, now));
        }
        return Json{{"arrayValue", Json{{"values", values}}}};
    }
    // Only an object with exactly one key can be a marker: {"$day": 1, "x": 2} is encoded as a map
    // with two fields.
    if (plain.size() == 1) {
        const auto& key = plain.begin().key();
        const auto& arg = plain.begin().value();
        if (key == "$timestamp" && arg.is_string()) {
            // A $timestamp string that does not parse falls through to map encoding, giving a map
            // with a field "$timestamp" that holds a stringValue.
            if (const auto ts = parse_timestamp(arg.get<std::string>())) {
                return Json{{"timestampValue", format_timestamp(*ts)}};
            }
        } else if (key == "$day" && arg.is_number_integer()) {
            // The integer is passed to day_start together with the seeding moment.
            return Json{{"timestampValue", format_timestamp(day_start(now, arg.get<int>()))}};
        } else if (key == "$now" && arg.is_object()) {
            // Missing keys count as 0. For example, {"$now": {"days": -1, "hours": 2}} gives
            // -86400 + 7200 = -79200 seconds; now's nanos are kept unchanged.
            const std::int64_t shift = arg.value("days", 0LL) * 86400 + arg.value("hours", 0LL) * 3600 +
                                       arg.value("minutes", 0LL) * 60 + arg.value("seconds", 0LL);
            return Json{{"timestampValue", format_timestamp(Timestamp{now.seconds + shift, now.nanos})}};
        }
    }
    return Json{{"mapValue", Json{{"fields", encode_plain_fields(plain, now)}}}};
}

// Each member of the object is encoded on its own; it is also the fields body of a map value.
Json encode_plain_fields(const Json& plain_object, const Timestamp& now) {
    Json fields = Json::object();
    for (auto it = plain_object.begin(); it != plain_object.end(); ++it) {
        fields[it.key()] = encode_plain(it.value(), now);
    }
    return fields;
}

// Reverses encode_plain. Timestamps, bytes, references and geo points come back as one-key marker
// objects, so they are not mistaken for plain strings. Null and invalid values both become JSON
// null.
Json decode_value(const Json& v) {
    switch (value_type(v)) {
    case ValueType::Null:
    case ValueType::Invalid: return nullptr;
    case ValueType::Boolean: return v["booleanValue"];
    case ValueType::Number: {
        if (v.contains("integerValue")) {
            try {
                // integerValue may arrive as text or as a JSON number; a number is dumped to text
                // first. Text outside the int64 range, such as "99999999999999999999", makes stoll
                // throw and decodes to null.
                return std::stoll(v["integerValue"].is_string() ? v["integerValue"].get<std::string>()
                                                                : v["integerValue"].dump());
            } catch (...) {
                return nullptr;
            }
        }
        return v["doubleValue"];
    }
    case ValueType::Timestamp: return Json{{"$timestamp", v["timestampValue"]}};
    case ValueType::String: return v["stringValue"];
    case ValueType::Bytes: return Json{{"$bytes", v["bytesValue"]}};
    case ValueType::Reference: return Json{{"$reference", v["referenceValue"]}};
    case ValueType::GeoPoint: return Json{{"$geoPoint", v["geoPointValue"]}};
    case ValueType::Array: {
        Json out = Json::array();
        // An arrayValue without "values" is an empty array.
        if (v["arrayValue"].contains("values")) {
            for (const auto& item : v["arrayValue"]["values"]) {
                out.push_back(decode_value(item));
            }
        }
        return out;
    }
    // A mapValue without "fields" decodes to an empty object.
    case ValueType::Map: return decode_fields(v["mapValue"].value("fields", Json::object()));
    }
    return nullptr;
}

Json decode_fields(const Json& fields) {
    Json out = Json::object();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        out[it.key()] = decode_value(it.value());
    }
    return out;
}

}  // namespace localcloud
