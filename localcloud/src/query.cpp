// Structured query evaluation (see query.hpp).
#include "query.hpp"

#include "common/try.hpp"

#include <algorithm>

namespace localcloud {
namespace {

struct Order {
    std::vector<std::string> path;  // empty for __name__
    bool descending = false;
};

// Wrapping the name as a referenceValue lets filters on __name__ use the same value comparisons as
// ordinary fields.
Json name_value(const StoredDoc& doc) { return Json{{"referenceValue", doc.name}}; }

// The value a filter or ordering sees for a field: the document name for
// __name__, else the stored value, or nullptr when the field is absent.
std::optional<Json> value_for(const StoredDoc& doc, const std::vector<std::string>& path) {
    if (path.empty()) {
        return name_value(doc);
    }
    if (const Json* v = field_at(doc.fields, path)) {
        return *v;
    }
    return std::nullopt;
}

// An empty path is this file's marker for __name__, as in Order; split_field_path returning empty
// is treated as an invalid path.
std::expected<std::vector<std::string>, std::string> parse_field(const Json& field_reference) {
    if (!field_reference.is_object() || !field_reference.contains("fieldPath") ||
        !field_reference["fieldPath"].is_string()) {
        return std::unexpected("field reference without fieldPath");
    }
    const auto text = field_reference["fieldPath"].get<std::string>();
    if (text == "__name__") {
        return std::vector<std::string>{};
    }
    auto path = split_field_path(text);
    if (path.empty()) {
        return std::unexpected("invalid field path: " + text);
    }
    return path;
}

// A value that is not an array, or an array with no "values", contains nothing; membership uses
// values_equal.
bool array_contains(const Json& array_value, const Json& needle) {
    if (value_type(array_value) != ValueType::Array || !array_value["arrayValue"].contains("values")) {
        return false;
    }
    for (const auto& item : array_value["arrayValue"]["values"]) {
        if (values_equal(item, needle)) {
            return true;
        }
    }
    return false;
}

// The static empty array lets the function return a reference even when there are no items.
const Json& array_items(const Json& array_value) {
    static const Json EMPTY = Json::array();
    if (value_type(array_value) != ValueType::Array || !array_value["arrayValue"].contains("values")) {
        return EMPTY;
    }
    return array_value["arrayValue"]["values"];
}

std::expected<bool, std::string> matches(const StoredDoc& doc, const Json& filter);

// The operand is checked before the document, so a malformed filter is an error even for documents
// that lack the field. The range operators need both values to have the same value type, so a
// number is never less than a string.
std::expected<bool, std::string> field_filter_matches(const StoredDoc& doc, const Json& f) {
    const auto path = TRY(parse_field(f.value("field", Json::object())));
    const std::string op = f.value("op", "");
    if (!f.contains("value") || value_type(f["value"]) == ValueType::Invalid) {
        return std::unexpected("field filter without a valid value");
    }
    const Json& operand = f["value"];
    const auto actual = value_for(doc, path);
    if (!actual) {
        return false;  // a filter never matches a document without the field
    }
    const auto same_class = [&] { return value_type(*actual) == value_type(operand); };
    if (op == "EQUAL") {
        return values_equal(*actual, operand);
    }
    if (op == "NOT_EQUAL") {
        // A null field never matches NOT_EQUAL: with the field null and the operand 3, the result
        // is false.
        return !values_equal(*actual, operand) && value_type(*actual) != ValueType::Null;
    }
    if (op == "LESS_THAN") {
        return same_class() && compare_values(*actual, operand) < 0;
    }
    if (op == "LESS_THAN_OR_EQUAL") {
        return same_class() && compare_values(*actual, operand) <= 0;
    }
    if (op == "GREATER_THAN") {
        return same_class() && compare_values(*actual, operand) > 0;
    }
    if (op == "GREATER_THAN_OR_EQUAL") {
        return same_class() && compare_values(*actual, operand) >= 0;
    }
    if (op == "ARRAY_CONTAINS") {
        return array_contains(*actual, operand);
    }
    if (op == "IN") {
        // Here the operand is the array, and the document's value is looked up in it; an operand
        // that is not an array matches nothing.
        return array_contains(operand, *actual);
    }
    if (op == "NOT_IN") {
        return !array_contains(operand, *actual) && value_type(*actual) != ValueType::Null;
    }
    if (op == "ARRAY_CONTAINS_ANY") {
        // Stops at the first operand item found in the document's array.
        for (const auto& candidate : array_items(operand)) {
            if (array_contains(*actual, candidate)) {
                return true;
            }
        }
        return false;
    }
    return std::unexpected("unsupported field filter operator: " + op);
}

// A missing field matches none of the four operators. IS_NOT_NAN holds only for numbers that are
// not NaN, so a string field fails both IS_NAN and IS_NOT_NAN.
std::expected<bool, std::string> unary_filter_matches(const StoredDoc& doc, const Json& f) {
    const auto path = TRY(parse_field(f.value("field", Json::object())));
    const std::string op = f.value("op", "");
    const auto actual = value_for(doc, path);
    if (!actual) {
        return false;
    }
    const bool is_null = value_type(*actual) == ValueType::Null;
    const bool is_nan = is_nan_value(*actual);
    if (op == "IS_NULL") {
        return is_null;
    }
    if (op == "IS_NAN") {
        return is_nan;
    }
    if (op == "IS_NOT_NULL") {
        return !is_null;
    }
    if (op == "IS_NOT_NAN") {
        return !is_nan && value_type(*actual) == ValueType::Number;
    }
    return std::unexpected("unsupported unary filter operator: " + op);
}

// A composite filter stops at the first sub-filter whose result differs from want_all: AND returns
// false at the first miss, OR returns true at the first hit. An empty list gives true for AND and
// false for OR. An error from any sub-filter ends the evaluation.
std::expected<bool, std::string> matches(const StoredDoc& doc, const Json& filter) {
    if (filter.contains("fieldFilter")) {
        return field_filter_matches(doc, filter["fieldFilter"]);
    }
    if (filter.contains("unaryFilter")) {
        return unary_filter_matches(doc, filter["unaryFilter"]);
    }
    if (filter.contains("compositeFilter")) {
        const Json& c = filter["compositeFilter"];
        const std::string op = c.value("op", "");
        if (op != "AND" && op != "OR") {
            return std::unexpected("unsupported composite operator: " + op);
        }
        const bool want_all = op == "AND";
        for (const auto& sub : c.value("filters", Json::array())) {
            auto r = matches(doc, sub);
            if (!r) {
                return r;
            }
            if (*r != want_all) {
                return !want_all;
            }
        }
        return want_all;
    }
    return std::unexpected("unknown filter kind");
}

// field_at is dereferenced unchecked. This relies on run_structured_query having dropped every
// document that lacks one of the ordered fields.
int compare_docs(const StoredDoc& a, const StoredDoc& b, const std::vector<Order>& orders) {
    for (const auto& order : orders) {
        const int c = order.path.empty()
                          ? compare_names(a.name, b.name)
                          : compare_values(*field_at(a.fields, order.path), *field_at(b.fields, order.path));
        if (c != 0) {
            return order.descending ? -c : c;
        }
    }
    return 0;
}

// Position of a document against a cursor: <0 when the document sorts before it.
int compare_to_cursor(const StoredDoc& doc, const Json& values, const std::vector<Order>& orders) {
    // Only the first min(orders, values) positions are compared, so a cursor with fewer values
    // than orderings acts as a prefix. A field the document lacks is compared as null.
    for (std::size_t i = 0; i < orders.size() && i < values.size(); ++i) {
        const auto actual = value_for(doc, orders[i].path);
        Json cursor_value = values[i];
        int c = 0;
        if (orders[i].path.empty() && cursor_value.contains("referenceValue")) {
            c = compare_names(doc.name, cursor_value["referenceValue"].get<std::string>());
        } else {
            c = compare_values(actual.value_or(Json{{"nullValue", "NULL_VALUE"}}), cursor_value);
        }
        if (c != 0) {
            return orders[i].descending ? -c : c;
        }
    }
    return 0;
}

// Accepts a bare integer or an object of the form {"value": n}; anything else yields -1. That
// means an offset of 0 and an error for a limit.
std::int64_t int_of(const Json& v) {
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    if (v.is_object() && v.contains("value") && v["value"].is_number_integer()) {
        return v["value"].get<std::int64_t>();
    }
    return -1;
}

// NOT_EQUAL and NOT_IN count as inequalities, so they too add an implicit ordering.
bool is_inequality(const std::string& op) {
    return op == "LESS_THAN" || op == "LESS_THAN_OR_EQUAL" || op == "GREATER_THAN" || op == "GREATER_THAN_OR_EQUAL" ||
           op == "NOT_EQUAL" || op == "NOT_IN";
}

// The field paths of the query's range and inequality filters, as written.
void inequality_fields(const Json& filter, std::vector<std::string>& out) {
    if (filter.contains("fieldFilter")) {
        const Json& f = filter["fieldFilter"];
        if (is_inequality(f.value("op", ""))) {
            const Json field = f.value("field", Json::object());
            if (field.contains("fieldPath") && field["fieldPath"].is_string()) {
                out.push_back(field["fieldPath"].get<std::string>());
            }
        }
    } else if (filter.contains("compositeFilter")) {
        for (const auto& sub : filter["compositeFilter"].value("filters", Json::array())) {
            inequality_fields(sub, out);
        }
    }
}

}  // namespace

// Only the from clause is read. It must be a one-element array whose entry has a string
// collectionId; allDescendants defaults to false.
std::expected<QuerySource, std::string> query_source(const Json& q) {
    if (!q.is_object() || !q.contains("from") || !q["from"].is_array() || q["from"].size() != 1) {
        return std::unexpected("a query reads exactly one collection");
    }
    const Json& from = q["from"][0];
    if (!from.contains("collectionId") || !from["collectionId"].is_string()) {
        return std::unexpected("query without collectionId");
    }
    return QuerySource{from["collectionId"].get<std::string>(), from.value("allDescendants", false)};
}

// The steps run in a fixed order: orderings, filtering, sorting, the startAt and endAt cursors,
// offset, then limit. Offset comes before limit, so offset 2 with limit 3 over ten rows returns
// rows 3 to 5.
std::expected<std::vector<StoredDoc>, std::string> run_structured_query(const Json& q, std::vector<StoredDoc> docs) {
    std::vector<Order> orders;
    for (const auto& o : q.value("orderBy", Json::array())) {
        auto path = TRY(parse_field(o.value("field", Json::object())));
        // Any direction other than "DESCENDING", including a missing or unknown one, sorts
        // ascending.
        const std::string dir = o.value("direction", "ASCENDING");
        orders.push_back(Order{std::move(path), dir == "DESCENDING"});
    }
    // A range or inequality filter orders by its field too: Firestore adds
    // the fields of such filters that no explicit ordering names, in
    // lexicographic order, ascending, after the explicit orderings (so a
    // range query without orderBy comes back in the order of its field).
    if (q.contains("where")) {
        std::vector<std::string> fields;
        inequality_fields(q["where"], fields);
        // Paths are sorted as the text written, so filters on "b" and "a" add "a" before "b".
        std::sort(fields.begin(), fields.end());
        for (const auto& text : fields) {
            // Each path is parsed again here, so an invalid path in an inequality filter fails the
            // whole query at this point.
            auto path = TRY(parse_field(Json{{"fieldPath", text}}));
            const bool named =
                std::any_of(orders.begin(), orders.end(), [&](const Order& o) { return o.path == path; });
            if (!named) {
                orders.push_back(Order{std::move(path), false});
            }
        }
    }
    // Firestore always breaks ties by document name, in the last ordering's direction.
    if (orders.empty() || !orders.back().path.empty()) {
        // Example: orderBy score DESCENDING gets __name__ DESCENDING appended. No orderings at all
        // gives __name__ ASCENDING. Nothing is added when __name__ is already last.
        orders.push_back(Order{{}, !orders.empty() && orders.back().descending});
    }

    std::vector<StoredDoc> kept;
    for (auto& doc : docs) {
        if (q.contains("where")) {
            // A filter error ends the whole query rather than skipping the one document.
            const bool matched = TRY(matches(doc, q["where"]));
            if (!matched) {
                continue;
            }
        }
        // Ordering by a field leaves out every document that lacks it.
        const bool has_all = std::all_of(orders.begin(), orders.end(), [&](const Order& o) {
            return o.path.empty() || field_at(doc.fields, o.path) != nullptr;
        });
        if (has_all) {
            kept.push_back(std::move(doc));
        }
    }
    // Because __name__ is the last ordering, two documents compare equal only when their names do.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const StoredDoc& a, const StoredDoc& b) { return compare_docs(a, b, orders) < 0; });

    if (q.contains("startAt")) {
        const Json& cursor = q["startAt"];
        const Json values = cursor.value("values", Json::array());
        // With before true a document equal to the cursor is kept and the results start at the
        // cursor; with before false they start just after it. For example, with cursor values [5]
        // on ascending score, before true keeps score 5.
        const bool before = cursor.value("before", false);
        std::erase_if(kept, [&](const StoredDoc& d) {
            const int c = compare_to_cursor(d, values, orders);
            return before ? c < 0 : c <= 0;
        });
    }
    if (q.contains("endAt")) {
        const Json& cursor = q["endAt"];
        const Json values = cursor.value("values", Json::array());
        // With before true the results end just before the cursor; with before false a document
        // equal to the cursor is still included.
        const bool before = cursor.value("before", false);
        std::erase_if(kept, [&](const StoredDoc& d) {
            const int c = compare_to_cursor(d, values, orders);
            return before ? c >= 0 : c > 0;
        });
    }
    if (q.contains("offset")) {
        // A negative offset counts as 0, and an offset beyond the row count leaves no rows.
        const auto offset = static_cast<std::size_t>(std::max<std::int64_t>(0, int_of(q["offset"])));
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(std::min(offset, kept.size())));
    }
    if (q.contains("limit")) {
        // A limit of 0 returns no rows; without a limit all remaining rows are returned.
        const std::int64_t limit = int_of(q["limit"]);
        if (limit < 0) {
            return std::unexpected("invalid limit");
        }
        if (static_cast<std::size_t>(limit) < kept.size()) {
            kept.resize(static_cast<std::size_t>(limit));
        }
    }
    return kept;
}

}  // namespace localcloud
