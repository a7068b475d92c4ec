// The three callable Cloud Functions the desktop uses, with the callable
// protocol's request and error shapes.
#include "cloud.hpp"

#include <set>

namespace localcloud {
namespace {

int http_status_for(std::string_view status) {
    // Maps callable status names to HTTP codes. A name not in the table gives 500.
    static const std::map<std::string_view, int> STATUSES = {{"CANCELLED", 499},
                                                             {"UNKNOWN", 500},
                                                             {"INVALID_ARGUMENT", 400},
                                                             {"DEADLINE_EXCEEDED", 504},
                                                             {"NOT_FOUND", 404},
                                                             {"ALREADY_EXISTS", 409},
                                                             {"PERMISSION_DENIED", 403},
                                                             {"RESOURCE_EXHAUSTED", 429},
                                                             {"FAILED_PRECONDITION", 400},
                                                             {"ABORTED", 409},
                                                             {"OUT_OF_RANGE", 400},
                                                             {"UNIMPLEMENTED", 501},
                                                             {"INTERNAL", 500},
                                                             {"UNAVAILABLE", 503},
                                                             {"DATA_LOSS", 500},
                                                             {"UNAUTHENTICATED", 401}};
    const auto it = STATUSES.find(status);
    return it == STATUSES.end() ? 500 : it->second;
}

// Trims spaces, tabs, CR and LF at both ends and upper-cases only ASCII letters. " ab/p \n"
// becomes "AB/P", and an all-whitespace string becomes "".
std::string upper_trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    const auto last = s.find_last_not_of(" \t\r\n");
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

}  // namespace

std::string_view status_name_for_http(int http_status) {
    // Not the exact reverse of http_status_for. 409 maps back to ABORTED, although ALREADY_EXISTS
    // also gives 409; unlisted codes of 500 and up give INTERNAL, and any other unlisted code
    // gives UNKNOWN.
    switch (http_status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ABORTED";
    case 429: return "RESOURCE_EXHAUSTED";
    case 499: return "CANCELLED";
    case 501: return "UNIMPLEMENTED";
    case 503: return "UNAVAILABLE";
    case 504: return "DEADLINE_EXCEEDED";
    default: return http_status >= 500 ? "INTERNAL" : "UNKNOWN";
    }
}

Reply function_error(std::string_view status, std::string_view message) {
    Reply r;
    // The HTTP status comes from the status name; the body nests status and message under "error".
    r.status = http_status_for(status);
    r.body = {{"error", {{"status", status}, {"message", message}}}};
    return r;
}

Reply Cloud::function(std::string_view project, std::string_view name, const Json& body,
                      std::string_view authorization) {
    // Holds the cloud's mutex for the whole call.
    std::lock_guard lock(m_mutex);
    if (project != PROJECT_ID) {
        return function_error("NOT_FOUND", "Function not found.");
    }
    // The body shape is checked before the caller, so a request without "data" is refused with 400
    // even when unauthorized.
    if (!body.is_object() || !body.contains("data")) {
        return function_error("INVALID_ARGUMENT", "Bad Request");
    }
    auto uid = caller(authorization, true);
    if (!uid) {
        return uid.error();
    }
    // Names match exactly. qrzLookup runs without the caller's uid; the other two use it.
    if (name == "listarActivacionesColaboradas") {
        return call_listar_colaboradas(*uid);
    }
    if (name == "qrzLookup") {
        return call_qrz_lookup(body["data"]);
    }
    if (name == "reportarErrorDesktop") {
        return call_reportar_error(body["data"], *uid);
    }
    return function_error("NOT_FOUND", "Function " + std::string(name) + " not found.");
}

Reply Cloud::call_listar_colaboradas(const std::string& uid) {
    // Collaborator documents may outlive their activation (a deleted document
    // keeps its subcollections), so listed ids need not exist any more.
    const auto collaborators = m_store.list_docs(documents_root(), "colaboradores", true);
    // `seen` holds activation ids already listed.
    Json listed = Json::array();
    std::set<std::string> seen;
    for (const auto& c : collaborators) {
        const Json data = decode_fields(c.fields);
        // A collaborator document is the caller's when its "uid" equals the caller or the caller's
        // uid appears in its "operadoresUids" array.
        bool mine = data.value("uid", Json()) == uid;
        if (data.contains("operadoresUids") && data["operadoresUids"].is_array()) {
            for (const auto& o : data["operadoresUids"]) {
                mine = mine || o == uid;
            }
        }
        // .../documents/activaciones/<id>/colaboradores/<cid>
        const auto tail = c.name.substr(documents_root().size() + 1);
        // Only collaborator documents under a root "activaciones" document count; the same
        // collection id elsewhere is skipped.
        if (!mine || !tail.starts_with("activaciones/")) {
            continue;
        }
        // 13 is the length of "activaciones/", so the id runs from there to the next slash.
        // "activaciones/a1/colaboradores/c9" gives "a1".
        const auto activation_id = tail.substr(13, tail.find('/', 13) - 13);
        // Each activation is listed once, with the indicativo and estado of the first matching
        // collaborator the store returned.
        if (!seen.insert(activation_id).second) {
            continue;
        }
        Json entry = {{"id", activation_id}};
        if (data.contains("indicativo")) {
            entry["indicativo"] = data["indicativo"];
        }
        // A missing estado is listed as "confirmado".
        entry["estado"] = data.value("estado", Json("confirmado"));
        listed.push_back(entry);
    }
    Reply r;
    r.body = {{"result", {{"activaciones", listed}}}};
    return r;
}

Reply Cloud::call_qrz_lookup(const Json& data) {
    if (!data.is_object() || !data.contains("indicativo") || !data["indicativo"].is_string()) {
        return function_error("INVALID_ARGUMENT", "Falta el indicativo.");
    }
    // The call is trimmed and upper-cased before lookup, so " ab1c " finds the "AB1C" entry.
    const std::string call = upper_trimmed(data["indicativo"].get<std::string>());
    if (call.empty()) {
        return function_error("INVALID_ARGUMENT", "Falta el indicativo.");
    }
    const Json book = m_seed.value("callbook", Json::object());
    // A portable or mobile suffix ("/P", "/M") finds the base call's entry.
    std::string key = call;
    // When the full call is not in the book, the key becomes the text before the first slash:
    // "AB1C/P" tries "AB1C". A call without a slash retries the same key.
    if (!book.contains(key)) {
        key = call.substr(0, call.find('/'));
    }
    if (!book.contains(key)) {
        return function_error("NOT_FOUND", "El indicativo " + call + " no figura en el directorio.");
    }
    const Json& entry = book[key];
    Reply r;
    // Entry fields the book lacks come back as null. "indicativo" is the key that matched, so a
    // suffix is dropped from the answer.
    r.body = {{"result",
               {{"nombre_completo", entry.value("nombre_completo", Json())},
                {"indicativo", key},
                {"email", entry.value("email", Json())},
                {"pais", entry.value("pais", Json())},
                {"localidad", entry.value("localidad", Json())},
                {"grid", entry.value("grid", Json())}}}};
    return r;
}

Reply Cloud::call_reportar_error(const Json& data, const std::string& uid) {
    if (!data.is_object() || !data.contains("reportId") || !data["reportId"].is_string() ||
        !data.contains("categoria") || !data["categoria"].is_string()) {
        return function_error("INVALID_ARGUMENT", "El reporte necesita reportId y categoria.");
    }
    // Stores the caller's uid, the current time and the whole data object as sent, with any extra
    // keys included.
    m_store.add_report(StoredReport{uid, format_timestamp(now_timestamp()), data});
    Reply r;
    // The answer echoes the reportId the caller sent.
    r.body = {{"result", {{"ok", true}, {"reportId", data["reportId"]}}}};
    return r;
}

}  // namespace localcloud
