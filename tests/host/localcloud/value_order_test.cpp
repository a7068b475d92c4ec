// Firestore value order and query evaluation of the cloud stand-in: the SDK
// neither filters nor sorts, so what the page sees depends on these alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "query.hpp"
#include "values.hpp"

namespace {

using localcloud::Json;

// These helpers wrap a plain value in the Firestore REST value form: a one-key object whose key
// names the type. Integers are carried as decimal strings, as that encoding requires.
Json str(const char* s) { return Json{{"stringValue", s}}; }
Json integer(long long v) { return Json{{"integerValue", std::to_string(v)}}; }
Json dbl(double v) { return Json{{"doubleValue", v}}; }
Json ts(const char* s) { return Json{{"timestampValue", s}}; }
// arrayValue always gets a values key, even for an empty list, where it holds an empty array.
Json arr(std::initializer_list<Json> values) {
    Json list = Json::array();
    for (const auto& v : values) {
        list.push_back(v);
    }
    return Json{{"arrayValue", {{"values", list}}}};
}
Json map(Json fields) { return Json{{"mapValue", {{"fields", std::move(fields)}}}}; }
// Shared null value, used both in the ordering table and as a stored field in qsos().
const Json NUL = Json{{"nullValue", "NULL_VALUE"}};

// Values in strictly ascending Firestore order, one type class after another.
const std::vector<Json>& ascending() {
    // Built once on first call. Within the number class NaN sorts before -Infinity, and integers
    // interleave with doubles by numeric value. Timestamps compare by instant down to the
    // fractional digits, so .000001 precedes .000002000 even though the second has more digits.
    static const std::vector<Json> values = {
        NUL,
        Json{{"booleanValue", false}},
        Json{{"booleanValue", true}},
        Json{{"doubleValue", "NaN"}},
        Json{{"doubleValue", "-Infinity"}},
        integer(-5),
        dbl(-0.5),
        integer(0),
        dbl(0.25),
        integer(1),
        dbl(1.5),
        integer(9007199254740993LL),  // beyond double precision: still after 2^53
        Json{{"doubleValue", "Infinity"}},
        ts("1969-12-31T23:59:59Z"),
        ts("2026-03-01T00:00:00.000001Z"),
        ts("2026-03-01T00:00:00.000002000Z"),
        str(""),
        str("QZ1DEM"),
        str("QZ1DEMA"),
        str("a"),
        str("á"),  // UTF-8 bytes order: after every ASCII letter
        Json{{"bytesValue", "AA=="}},
        Json{{"referenceValue", "projects/p/databases/(default)/documents/a/b"}},
        Json{{"geoPointValue", {{"latitude", -34.6}, {"longitude", -58.4}}}},
        arr({}),
        arr({integer(1)}),
        arr({integer(1), integer(2)}),
        arr({integer(2)}),
        map(Json::object()),
        map({{"a", integer(1)}}),
        map({{"a", integer(2)}}),
        map({{"b", integer(0)}}),
    };
    return values;
}

// Compares all ordered pairs, each value with itself included, and expects exactly -1, 0 or 1, so
// any other negative or positive result fails just as a wrong sign does.
TEST(LocalcloudValueOrder, EveryPairComparesByPosition) {
    const auto& values = ascending();
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(localcloud::compare_values(values[i], values[j]), expected)
                << values[i].dump() << " vs " << values[j].dump();
        }
    }
}

// values_equal compares numbers by value and timestamps by instant, so different spellings of one
// value are equal. A string and a number with the same text are not, and neither are null and
// false. Map equality ignores the order of the keys.
TEST(LocalcloudValueOrder, EqualityAcrossRepresentations) {
    struct Case {
        Json a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {integer(1), dbl(1.0), true},
        {dbl(0.0), Json{{"doubleValue", "-0"}}, true},
        {ts("2026-01-01T00:00:00Z"), ts("2026-01-01T00:00:00.000000000Z"), true},
        {ts("2026-01-01T03:00:00+03:00"), ts("2026-01-01T00:00:00Z"), true},
        {Json{{"doubleValue", "NaN"}}, Json{{"doubleValue", "NaN"}}, false},  // filters never match NaN by equality
        {str("1"), integer(1), false},
        {NUL, Json{{"booleanValue", false}}, false},
        {map({{"a", integer(1)}, {"b", integer(2)}}), map({{"b", integer(2)}, {"a", integer(1)}}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localcloud::values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    }
}

// A null formatted text marks input that must be refused. Accepted input is printed back in UTC
// with exactly six fractional digits, so nanoseconds are cut to microseconds and an offset is
// folded in: half past midnight at +01:00 becomes 23:30 of the previous day.
TEST(LocalcloudTimestamps, ParseAndFormat) {
    struct Case {
        const char* text;
        const char* formatted;  // nullptr: rejected
    };
    const std::vector<Case> cases = {
        {"2026-12-15T11:30:00Z", "2026-12-15T11:30:00.000000Z"},
        {"2026-12-15T11:30:00.123456789Z", "2026-12-15T11:30:00.123456Z"},
        {"2024-02-29T23:59:59.5Z", "2024-02-29T23:59:59.500000Z"},
        {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00.000000Z"},
        {"1960-06-01T00:00:00Z", "1960-06-01T00:00:00.000000Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-12-15 11:30:00Z", nullptr},
        {"2026-12-15T11:30:00", nullptr},
        {"2026-12-15T11:30:00.Z", nullptr},
    };
    // Each refused input lacks one thing: a real calendar day, a month in range, the T separator,
    // a zone designator, or digits after the dot.
    for (const auto& c : cases) {
        const auto parsed = localcloud::parse_timestamp(c.text);
        if (c.formatted == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(localcloud::format_timestamp(*parsed), c.formatted);
        }
    }
}

// Backquotes keep a dot inside one segment. An empty segment or an unclosed backquote gives an
// empty vector rather than the segments read so far.
TEST(LocalcloudFieldPaths, SplitQuotedAndNested) {
    EXPECT_EQ(localcloud::split_field_path("a.b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(localcloud::split_field_path("`x.y`.z"), (std::vector<std::string>{"x.y", "z"}));
    EXPECT_TRUE(localcloud::split_field_path("a..b").empty());
    EXPECT_TRUE(localcloud::split_field_path("`open").empty());
}

// A small collection of QSO-like documents.
std::vector<localcloud::StoredDoc> qsos() {
    const std::string root = "projects/p/databases/(default)/documents/activaciones/a/qsos/";
    // Each name is the full resource path ending in the document id. The two trailing fields are
    // left empty.
    auto doc = [&](const char* id, Json fields) { return localcloud::StoredDoc{root + id, std::move(fields), "", ""}; };
    return {
        doc("q3",
            {{"hora", str("23:59")}, {"estado", str("pendiente")}, {"tags", arr({str("dx")})}, {"n", integer(2)}}),
        doc("q1", {{"hora", str("00:00")}, {"estado", str("eliminado")}, {"n", dbl(2.0)}}),
        doc("q2", {{"hora", str("12:00")}, {"estado", str("pendiente")}, {"extra", NUL}, {"n", integer(1)}}),
        doc("q4", {{"estado", str("pendiente")}, {"tags", arr({str("qrp"), str("dx")})}}),
        doc("q0", {{"hora", str("12:00")}, {"estado", str("duplicado")}, {"n", integer(3)}}),
    };
}

// Reduces each full document name to its last path segment, the id, so results compare as short
// lists.
std::vector<std::string> ids(const std::vector<localcloud::StoredDoc>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) {
        out.push_back(d.name.substr(d.name.rfind('/') + 1));
    }
    return out;
}

// Builds a where clause in the structured-query form: a fieldFilter with the field path, the
// operator name and a typed value.
Json field_filter(const char* field, const char* op, Json value) {
    return Json{{"fieldFilter", {{"field", {{"fieldPath", field}}}, {"op", op}, {"value", std::move(value)}}}};
}

// Builds one orderBy entry. The direction is passed through as text.
Json order(const char* field, const char* direction) {
    return Json{{"field", {{"fieldPath", field}}}, {"direction", direction}};
}

TEST(LocalcloudStructuredQuery, FiltersOrderingAndLimit) {
    struct Case {
        const char* what;
        Json query;
        std::vector<std::string> expected;
    };
    // Traces: descending hora gives q3 (23:59), then q2 and q0, which tie at 12:00 and are ordered
    // by name descending, then q1 (00:00). q4 is dropped. GREATER_THAN 1 keeps q1 (2.0), q3 (2)
    // and q0 (3). q1 and q3 tie on n, so their names decide.
    const std::vector<Case> cases = {
        {"no clauses: by name", Json::object(), {"q0", "q1", "q2", "q3", "q4"}},
        {"equality", {{"where", field_filter("estado", "EQUAL", str("pendiente"))}}, {"q2", "q3", "q4"}},
        {"integer equals double", {{"where", field_filter("n", "EQUAL", integer(2))}}, {"q1", "q3"}},
        {"array-contains", {{"where", field_filter("tags", "ARRAY_CONTAINS", str("dx"))}}, {"q3", "q4"}},
        {"is-null needs the field present and null",
         {{"where", {{"unaryFilter", {{"field", {{"fieldPath", "extra"}}}, {"op", "IS_NULL"}}}}}},
         {"q2"}},
        {"AND of two",
         {{"where",
           {{"compositeFilter",
             {{"op", "AND"},
              {"filters", Json::array({field_filter("estado", "EQUAL", str("pendiente")),
                                       field_filter("tags", "ARRAY_CONTAINS", str("qrp"))})}}}}}},
         {"q4"}},
        {"descending order drops documents without the field; ties by name in the same direction",
         {{"orderBy", Json::array({order("hora", "DESCENDING"), order("__name__", "DESCENDING")})}},
         {"q3", "q2", "q0", "q1"}},
        {"ascending with limit",
         {{"orderBy", Json::array({order("hora", "ASCENDING"), order("__name__", "ASCENDING")})}, {"limit", 2}},
         {"q1", "q0"}},
        {"limit in wrapper form", {{"limit", {{"value", 1}}}}, {"q0"}},
        {"range filter only within the type class, ordered by its field, ties by name",
         {{"where", field_filter("n", "GREATER_THAN", integer(1))}},
         {"q1", "q3", "q0"}},
    };
    for (const auto& c : cases) {
        Json q = c.query;
        // Every case reads the same collection, so from is set here instead of in each case.
        q["from"] = Json::array({{{"collectionId", "qsos"}}});
        auto docs = qsos();
        // A fixed-seed shuffle makes the input order differ from name order yet stay reproducible,
        // so any order in the result must come from the query itself.
        std::shuffle(docs.begin(), docs.end(), std::mt19937(42));
        const auto result = localcloud::run_structured_query(q, docs);
        // On failure result.error() holds the reason, which is printed next to the case name.
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(ids(*result), c.expected) << c.what;
    }
}

// An operator outside the supported set makes the whole query fail rather than match nothing.
// query_source also fails when from names no collection.
TEST(LocalcloudStructuredQuery, RejectsWhatItCannotAnswer) {
    const Json bad_op = {{"from", Json::array({{{"collectionId", "qsos"}}})},
                         {"where", field_filter("estado", "LIKE", str("p"))}};
    EXPECT_FALSE(localcloud::run_structured_query(bad_op, qsos()));
    EXPECT_FALSE(localcloud::query_source(Json{{"from", Json::array()}}));
}

}  // namespace
