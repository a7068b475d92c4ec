// Cloud Firestore's REST surface as firebase/firestore/lite uses it: batchGet,
// commit (atomic, with server timestamps and preconditions) and runQuery, each
// under the stand-in's access rules (access_rules.hpp).
#include "access_rules.hpp"
#include "cloud.hpp"

#include <algorithm>
#include <map>

namespace localcloud {
namespace {

// Splits on '/', keeping the empty pieces that doubled or leading slashes make, so valid_segments
// can refuse them. A trailing slash adds no piece. For example, "a//b" gives {"a","","b"} while
// "a/b/" gives {"a","b"}, and an empty input gives an empty vector.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Refuses empty, "." and ".." segments. It also refuses any segment longer than four characters
// that both begins and ends with "__": "__x__" fails, while "____" passes.
bool valid_segments(const std::vector<std::string>& segments) {
    for (const auto& s : segments) {
        if (s.empty() || s == "." || s == ".." || (s.size() > 4 && s.starts_with("__") && s.ends_with("__"))) {
            return false;
        }
    }
    return true;
}

// The wire form of a stored document, with its fields still in their typed value form.
Json doc_json(const StoredDoc& d) {
    return {{"name", d.name}, {"fields", d.fields}, {"createTime", d.create_time}, {"updateTime", d.update_time}};
}

// Applies one transform to `fields`; returns the transform's result value.
std::expected<Json, std::string> apply_transform(Json& fields, const Json& t, const std::string& commit_time) {
    // The field path is split first; a path that splits to nothing refuses the transform before
    // any field is touched.
    const auto path = split_field_path(t.value("fieldPath", ""));
    if (path.empty()) {
        return std::unexpected("invalid transform field path");
    }
    // `current` is null when the field is absent; the numeric and array transforms then start from
    // nothing.
    const Json* current = field_at(fields, path);
    Json result;
    if (t.contains("setToServerValue")) {
        if (t["setToServerValue"] != "REQUEST_TIME") {
            return std::unexpected("unsupported server value");
        }
        // The server timestamp is the batch's commit time, so every write in one commit stamps the
        // same value.
        result = Json{{"timestampValue", commit_time}};
    } else if (t.contains("increment") || t.contains("maximum") || t.contains("minimum")) {
        // When several numeric keys are present, increment takes precedence over maximum, and
        // maximum over minimum.
        const std::string kind =
            t.contains("increment") ? "increment" : (t.contains("maximum") ? "maximum" : "minimum");
        const Json& operand = t[kind];
        if (value_type(operand) != ValueType::Number) {
            return std::unexpected("numeric transform needs a number");
        }
        // A missing or non-numeric current value is replaced by the operand outright: increment 5
        // on an absent field stores 5, as do maximum and minimum.
        if (!current || value_type(*current) != ValueType::Number) {
            result = operand;
        } else if (kind == "increment") {
            // Two integers stay an integer, summed from their decimal strings: "7" plus "5" stores
            // integerValue "12". A double on either side makes a double result: integer 7 plus
            // double 0.5 stores 7.5.
            if (current->contains("integerValue") && operand.contains("integerValue")) {
                result =
                    Json{{"integerValue", std::to_string(std::stoll((*current)["integerValue"].get<std::string>()) +
                                                         std::stoll(operand["integerValue"].get<std::string>()))}};
            } else {
                // An integer is converted to double. A doubleValue that is not a JSON number
                // counts as 0.0.
                const auto as_double = [](const Json& v) {
                    return v.contains("integerValue")
                               ? static_cast<double>(std::stoll(v["integerValue"].get<std::string>()))
                               : (v["doubleValue"].is_number() ? v["doubleValue"].get<double>() : 0.0);
                };
                result = Json{{"doubleValue", as_double(*current) + as_double(operand)}};
            }
        } else {
            const int c = compare_values(*current, operand);
            // Ties keep the current value. With maximum, current 3 and operand 5, c is negative,
            // so 5 is stored; with minimum the same pair keeps 3.
            result = (kind == "maximum") == (c >= 0) ? *current : operand;
        }
    } else if (t.contains("appendMissingElements") || t.contains("removeAllFromArray")) {
        const bool append = t.contains("appendMissingElements");
        // The transform's "values" list, or an empty list when it has none. A non-array current
        // value is treated as an empty array.
        const Json& given = t[append ? "appendMissingElements" : "removeAllFromArray"].value("values", Json::array());
        Json values = current && value_type(*current) == ValueType::Array
                          ? (*current)["arrayValue"].value("values", Json::array())
                          : Json::array();
        // Appending adds each given value not already equal to an element, at the end, so a value
        // repeated in `given` is added once. Removing drops every element equal to a given value.
        // Elements that stay keep their order.
        for (const auto& g : given) {
            if (append) {
                bool present = false;
                for (const auto& v : values) {
                    present = present || values_equal(v, g);
                }
                if (!present) {
                    values.push_back(g);
                }
            } else {
                Json kept = Json::array();
                for (const auto& v : values) {
                    if (!values_equal(v, g)) {
                        kept.push_back(v);
                    }
                }
                values = std::move(kept);
            }
        }
        result = Json{{"arrayValue", {{"values", values}}}};
    } else {
        return std::unexpected("unsupported transform");
    }
    set_field(fields, path, result);
    // A server timestamp reports nullValue as its transform result; the other transforms report
    // the value they stored.
    return t.contains("setToServerValue") ? Json{{"nullValue", "NULL_VALUE"}} : result;
}

// The rules' view of the store as it was when the request came (a commit's
// rules never see its own staged writes), read once per path per request.
class StoreReader final : public RuleReader {
public:
    // `root` is the documents root; the paths the rules pass in are relative to it.
    StoreReader(Store& store, std::string root) : m_store(store), m_root(std::move(root)) {}

    // Misses are cached too, as nullopt, so a rule that checks the same absent document twice
    // reads the store once.
    std::optional<Json> document(const std::string& path) override {
        if (const auto it = m_documents.find(path); it != m_documents.end()) {
            return it->second;
        }
        std::optional<Json> fields;
        if (const auto doc = m_store.get_doc(m_root + "/" + path)) {
            fields = decode_fields(doc->fields);
        }
        return m_documents.emplace(path, std::move(fields)).first->second;
    }

    std::vector<std::pair<std::string, Json>> collection(const std::string& path) override {
        if (const auto it = m_collections.find(path); it != m_collections.end()) {
            return it->second;
        }
        // Splits a relative collection path into its parent document and its collection id.
        // "a/b/c" gives parent root + "/a/b" and id "c"; "users" gives parent root and id "users".
        const auto slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? m_root : m_root + "/" + path.substr(0, slash);
        const std::string id = slash == std::string::npos ? path : path.substr(slash + 1);
        std::vector<std::pair<std::string, Json>> out;
        // The false flag lists only the collection's direct documents, and each entry pairs a
        // document id with its decoded fields.
        for (const auto& d : m_store.list_docs(parent, id, false)) {
            out.emplace_back(d.name.substr(d.name.rfind('/') + 1), decode_fields(d.fields));
        }
        return m_collections.emplace(path, std::move(out)).first->second;
    }

private:
    Store& m_store;
    std::string m_root;
    // Both caches are keyed by the relative path and last for one request, because each request
    // builds its own reader.
    std::map<std::string, std::optional<Json>> m_documents;
    std::map<std::string, std::vector<std::pair<std::string, Json>>> m_collections;
};

// The rules see decoded plain fields, or nullopt for an absent document.
std::optional<Json> plain_fields(const std::optional<StoredDoc>& doc) {
    return doc ? std::optional<Json>(decode_fields(doc->fields)) : std::nullopt;
}

Reply permission_denied() { return firestore_error(403, "PERMISSION_DENIED", "Missing or insufficient permissions."); }

}  // namespace

Reply firestore_error(int http_status, std::string_view status, std::string_view message) {
    Reply r;
    r.status = http_status;
    // The error nests code, message and status under "error", with the HTTP status repeated as the
    // code.
    r.body = {{"error", {{"code", http_status}, {"message", message}, {"status", status}}}};
    return r;
}

std::string Cloud::documents_root() const {
    return "projects/" + std::string(PROJECT_ID) + "/databases/(default)/documents";
}

Reply Cloud::firestore(std::string_view project, std::string_view database, std::string_view parent_suffix,
                       std::string_view method, const Json& body, std::string_view authorization) {
    // Every request holds the cloud's mutex for its whole run, which is why transaction ids below
    // need no tracking.
    std::lock_guard lock(m_mutex);
    // Only this project and the "(default)" database exist; anything else is NOT_FOUND before
    // authorization is looked at.
    if (project != PROJECT_ID || database != "(default)") {
        return firestore_error(
            404, "NOT_FOUND",
            "The database " + std::string(database) + " does not exist for project " + std::string(project));
    }
    auto uid = caller(authorization, false);
    if (!uid) {
        // A failed caller check answers with its own reply unchanged.
        return uid.error();
    }
    if (!body.is_object()) {
        return firestore_error(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
    }
    // batchGet, commit, beginTransaction and rollback are served only on the database itself. With
    // a parent suffix they fall through to "Method not found."
    if (method == "batchGet" && parent_suffix.empty()) {
        return batch_get(body, *uid);
    }
    if (method == "commit" && parent_suffix.empty()) {
        return commit(body, *uid);
    }
    // Transactions: every request runs under the one lock, so a transaction id
    // only has to be well formed; reads and the commit ignore it.
    if (method == "beginTransaction" && parent_suffix.empty()) {
        // The token is 16 random bytes, hashed, cut to its first 32 hex digits.
        Reply r;
        // Hex digits are also valid base64, the form the SDK expects for bytes.
        r.body = {{"transaction", sha256_hex(random_token(16)).substr(0, 32)}};
        return r;
    }
    if (method == "rollback" && parent_suffix.empty()) {
        Reply r;
        r.body = Json::object();
        return r;
    }
    if (method == "runQuery") {
        // A non-empty suffix must start with '/' and name a document. For example, "/users/u1"
        // splits to two segments and is accepted, while "/users" (one segment) is refused. An
        // empty suffix queries from the root.
        const auto rel = split_path(parent_suffix.empty() ? parent_suffix : parent_suffix.substr(1));
        if (!parent_suffix.empty() && (parent_suffix[0] != '/' || rel.size() % 2 != 0 || !valid_segments(rel))) {
            return firestore_error(400, "INVALID_ARGUMENT", "Invalid parent path.");
        }
        // The suffix is appended with its leading slash, which makes a full document name.
        return run_query(documents_root() + std::string(parent_suffix), body, *uid);
    }
    return firestore_error(404, "NOT_FOUND", "Method not found.");
}

namespace {

// A document name inside this database, split after ".../documents/".
std::optional<std::vector<std::string>> relative_doc_path(const std::string& root, const Json& name) {
    // Gives nullopt for a non-string name, one outside root + "/", or one whose rest is empty, has
    // an odd segment count or a bad segment. For example, root + "/users/u1" gives {"users","u1"}.
    if (!name.is_string()) {
        return std::nullopt;
    }
    const auto text = name.get<std::string>();
    if (!text.starts_with(root + "/")) {
        return std::nullopt;
    }
    auto rel = split_path(std::string_view(text).substr(root.size() + 1));
    if (rel.empty() || rel.size() % 2 != 0 || !valid_segments(rel)) {
        return std::nullopt;
    }
    return rel;
}

}  // namespace

Reply Cloud::batch_get(const Json& body, const std::string& uid) {
    // One read time stamps every entry of the answer.
    const std::string read_time = format_timestamp(now_timestamp());
    // The rules read the store directly; batchGet writes nothing, so this view and the answer
    // agree.
    StoreReader rules(m_store, documents_root());
    Json out = Json::array();
    // Without "documents" the answer is 200 with an empty array and nothing is logged.
    for (const auto& name : body.value("documents", Json::array())) {
        const auto rel = relative_doc_path(documents_root(), name);
        if (!rel) {
            return firestore_error(400, "INVALID_ARGUMENT", "Invalid document name: " + name.dump());
        }
        auto doc = m_store.get_doc(name.get<std::string>());
        // One document the caller may not read fails the whole request.
        if (!may_read(rules, uid, *rel, plain_fields(doc))) {
            return permission_denied();
        }
        // Entries follow the request's order, and a missing document echoes its requested name.
        if (doc) {
            out.push_back({{"found", doc_json(*doc)}, {"readTime", read_time}});
        } else {
            out.push_back({{"missing", name}, {"readTime", read_time}});
        }
    }
    // One read-log entry per request: it is filed under the first document's relative path and
    // counts every entry, found or missing.
    if (!out.empty()) {
        const auto& first = body["documents"][0].get_ref<const std::string&>();
        m_reads.add("batchGet", first.substr(documents_root().size() + 1), static_cast<std::int64_t>(out.size()));
    }
    Reply r;
    r.body = out;
    return r;
}

namespace {

// The document a write names: its "verify", "delete" or "update" name.
Json write_target(const Json& w) {
    // The name is taken from "verify" first, then "delete", then "update". A write with none of
    // these gives null, which relative_doc_path then refuses.
    if (w.contains("verify")) {
        return w["verify"];
    }
    if (w.contains("delete")) {
        return w["delete"];
    }
    return w.contains("update") ? w["update"].value("name", Json()) : Json();
}

// A write's precondition (currentDocument: exists, updateTime) against the
// document as the batch has left it so far; the refusal when it fails.
std::optional<Reply> failed_precondition(const Json& w, const std::string& doc_name,
                                         const std::optional<StoredDoc>& before) {
    // A write without "currentDocument" has no precondition.
    if (!w.contains("currentDocument")) {
        return std::nullopt;
    }
    const Json& pre = w["currentDocument"];
    if (pre.contains("exists")) {
        // exists true requires the document in `before` (404 otherwise); exists false requires it
        // absent (409 otherwise).
        const bool want = pre["exists"].get<bool>();
        if (want && !before) {
            return firestore_error(404, "NOT_FOUND", "No document to update: " + doc_name);
        }
        if (!want && before) {
            return firestore_error(409, "ALREADY_EXISTS", "Document already exists: " + doc_name);
        }
    }
    // updateTime must parse to the same instant as the stored update time. An absent document or a
    // non-string value fails.
    if (pre.contains("updateTime") &&
        (!before || !pre["updateTime"].is_string() ||
         parse_timestamp(before->update_time) != parse_timestamp(pre["updateTime"].get<std::string>()))) {
        return firestore_error(400, "FAILED_PRECONDITION", "The document's update time does not match.");
    }
    return std::nullopt;
}

// The document an "update" write leaves: its fields (all of them, or those
// of the update mask over the document before), then its transforms, whose
// results go to `transform_results`. The refusal when a path or a transform
// is invalid.
std::expected<StoredDoc, Reply> updated_document(const Json& w, const std::string& doc_name,
                                                 const std::optional<StoredDoc>& before, const std::string& commit_time,
                                                 Json& transform_results) {
    StoredDoc doc;
    doc.name = doc_name;
    // A new document takes the commit time as its creation time; an existing one keeps its own.
    doc.create_time = before ? before->create_time : commit_time;
    doc.update_time = commit_time;
    const Json given = w["update"].value("fields", Json::object());
    // With a mask, fields start from `before` and only masked paths change. A masked path present
    // in the given fields is set; one absent from them is removed. For example, mask ["a"] with no
    // fields given deletes a, and every unmasked field is kept.
    if (w.contains("updateMask")) {
        doc.fields = before ? before->fields : Json::object();
        for (const auto& fp : w["updateMask"].value("fieldPaths", Json::array())) {
            // A mask entry that is not a string is split as an empty path and refused.
            const auto path = split_field_path(fp.is_string() ? fp.get<std::string>() : "");
            if (path.empty()) {
                return std::unexpected(
                    firestore_error(400, "INVALID_ARGUMENT", "Invalid field path in mask: " + fp.dump()));
            }
            if (const Json* v = field_at(given, path)) {
                set_field(doc.fields, path, *v);
            } else {
                remove_field(doc.fields, path);
            }
        }
    } else {
        // Without a mask the given fields replace the document's fields entirely.
        doc.fields = given;
    }
    // Transforms run after the fields, in order, each seeing the results of the ones before it;
    // the first failure refuses the write.
    for (const auto& t : w.value("updateTransforms", Json::array())) {
        auto applied = apply_transform(doc.fields, t, commit_time);
        if (!applied) {
            return std::unexpected(firestore_error(400, "INVALID_ARGUMENT", applied.error()));
        }
        transform_results.push_back(*applied);
    }
    return doc;
}

// Writes the staged documents (a removal where the batch deleted one) in one
// store transaction.
void write_staged(Store& store, const std::map<std::string, std::optional<StoredDoc>>& staged) {
    // All staged changes go into one store transaction. Any exception rolls it back and is
    // rethrown to the caller.
    store.begin();
    try {
        for (const auto& [name, doc] : staged) {
            if (doc) {
                store.put_doc(*doc);
            } else {
                store.remove_doc(name);
            }
        }
        store.commit();
    } catch (...) {
        store.rollback();
        throw;
    }
}

}  // namespace

Reply Cloud::commit(const Json& body, const std::string& uid) {
    // One commit time serves as every write's update time, every server timestamp and the answer's
    // commitTime.
    const std::string commit_time = format_timestamp(now_timestamp());
    StoreReader rules(m_store, documents_root());
    // Writes are staged over the store, so that a later write in the batch sees
    // an earlier one and a failure anywhere leaves the store untouched.
    std::map<std::string, std::optional<StoredDoc>> staged;
    // Reads through the staging map first, so a write sees an earlier write in the same batch,
    // including a delete staged as nullopt.
    const auto current = [&](const std::string& name) -> std::optional<StoredDoc> {
        if (const auto it = staged.find(name); it != staged.end()) {
            return it->second;
        }
        return m_store.get_doc(name);
    };
    Json results = Json::array();
    // Any refusal in this loop returns before write_staged, so a failed batch changes nothing.
    // Without "writes" the commit writes nothing and answers with empty writeResults.
    for (const auto& w : body.value("writes", Json::array())) {
        // A "verify" write (a transaction's read of a document it does not
        // write) only checks its precondition.
        const bool verify_only = w.contains("verify");
        // Verify writes still need a valid document name, and they also pass through the
        // precondition check.
        const Json name = write_target(w);
        const auto rel = relative_doc_path(documents_root(), name);
        if (!rel) {
            return firestore_error(400, "INVALID_ARGUMENT", "Invalid document name in write: " + name.dump());
        }
        const std::string doc_name = name.get<std::string>();
        const std::optional<StoredDoc> before = current(doc_name);
        // The precondition is checked against `before` as the batch has left it.
        if (auto refusal = failed_precondition(w, doc_name, before)) {
            return *refusal;
        }
        if (verify_only) {
            results.push_back({{"updateTime", commit_time}});
            continue;
        }
        std::optional<StoredDoc> after;
        Json transform_results = Json::array();
        // A delete leaves `after` as nullopt, which is staged as a removal.
        if (!w.contains("delete")) {
            auto updated = updated_document(w, doc_name, before, commit_time, transform_results);
            if (!updated) {
                return updated.error();
            }
            after = std::move(*updated);
        }
        // may_write sees before and after as plain fields, while the reader still shows the store
        // as it was when the request came.
        if (!may_write(rules, uid, *rel, plain_fields(before), plain_fields(after))) {
            return permission_denied();
        }
        // A later write to the same name replaces the staged entry, so only the batch's final
        // state of each document is stored.
        staged[doc_name] = after;
        Json result = {{"updateTime", commit_time}};
        if (!transform_results.empty()) {
            result["transformResults"] = transform_results;
        }
        results.push_back(result);
    }
    write_staged(m_store, staged);
    Reply r;
    r.body = {{"writeResults", results}, {"commitTime", commit_time}};
    return r;
}

Reply Cloud::run_query(const std::string& parent, const Json& body, const std::string& uid) {
    const std::string read_time = format_timestamp(now_timestamp());
    // The query is checked for a source before the store is read; query_source and
    // run_structured_query errors become INVALID_ARGUMENT.
    if (!body.contains("structuredQuery")) {
        return firestore_error(400, "INVALID_ARGUMENT", "runQuery needs a structuredQuery.");
    }
    const Json& q = body["structuredQuery"];
    const auto source = query_source(q);
    if (!source) {
        return firestore_error(400, "INVALID_ARGUMENT", source.error());
    }
    auto docs = m_store.list_docs(parent, source->collection_id, source->all_descendants);
    auto rows = run_structured_query(q, std::move(docs));
    if (!rows) {
        return firestore_error(400, "INVALID_ARGUMENT", rows.error());
    }
    // A query may return only documents the caller may read; one it may not
    // fails the whole query, as a query the rules cannot allow does.
    StoreReader rules(m_store, documents_root());
    // Every returned row is checked against the rules after filtering. A row whose name does not
    // map back into the database is refused like an unreadable one.
    Json out = Json::array();
    for (const auto& d : *rows) {
        const auto rel = relative_doc_path(documents_root(), Json(d.name));
        if (!rel || !may_read(rules, uid, *rel, decode_fields(d.fields))) {
            return permission_denied();
        }
        out.push_back({{"document", doc_json(d)}, {"readTime", read_time}});
    }
    // An empty answer is billed as one read.
    const std::string queried =
        (parent.size() > documents_root().size() ? parent.substr(documents_root().size() + 1) + "/" : "") +
        source->collection_id;
    // The queried path is relative to the root. For example, parent root + "/users/u1" with
    // collection "notes" logs "users/u1/notes", and a query at the root logs just "notes". Zero
    // rows are logged as 1 read.
    m_reads.add("runQuery", queried, std::max<std::int64_t>(1, static_cast<std::int64_t>(out.size())));
    // An empty answer still carries one entry holding only the read time.
    if (out.empty()) {
        out.push_back({{"readTime", read_time}});
    }
    Reply r;
    r.body = out;
    return r;
}

}  // namespace localcloud
