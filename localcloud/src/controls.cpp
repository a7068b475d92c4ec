// The test controls of the stand-in (see controls.hpp).
#include "controls.hpp"

#include <httplib.h>

namespace localcloud {
namespace {

// Builds the refusal shape every control shares: the given HTTP status and a JSON object holding
// only an "error" message.
Reply control_error(int status, const std::string& message) {
    Reply r;
    r.status = status;
    r.body = {{"error", message}};
    return r;
}

// A success answer with the status left at Reply's default. With no argument the body is {"ok":
// true}; otherwise it is the given body as is.
Reply ok(Json body = Json{{"ok", true}}) {
    Reply r;
    r.body = std::move(body);
    return r;
}

// Checks a slash-separated path relative to the documents root. `document` chooses whether the
// path must name a document (an even segment count) or a collection (an odd one). A leading,
// trailing or doubled slash refuses it, since it would make an empty segment.
bool valid_relative_path(const std::string& path, bool document) {
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        return false;
    }
    // There is one more segment than there are slashes. For example, "users/u1" has one slash, so
    // count is 2 and it is a document path; "users/u1/notes" gives 3, a collection.
    std::size_t count = 1;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            if (i + 1 < path.size() && path[i + 1] == '/') {
                return false;
            }
            ++count;
        }
    }
    return document ? count % 2 == 0 : count % 2 == 1;
}

}  // namespace

std::optional<Json> parse_json(const std::string& body) {
    // An empty body counts as {}, so a POST with no body (such as reset) still passes
    // run_control's object check.
    if (body.empty()) {
        return Json::object();
    }
    try {
        return Json::parse(body);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

Reply run_control(Cloud& cloud, const std::string& name, const httplib::Request& req,
                  const std::function<void(std::string)>& set_updates_folder) {
    // The body is checked before the name. A GET control, or an unknown name, is still refused
    // with 400 when a non-empty body is not a JSON object.
    const auto body = parse_json(req.body);
    if (!body || !body->is_object()) {
        return control_error(400, "body must be a JSON object");
    }
    // An absent query parameter yields an empty string, which valid_relative_path then refuses.
    const auto query = [&](const char* key) { return req.get_param_value(key); };
    // Each control matches on both name and method. A known name with the other method falls
    // through to the 404 at the end.
    if (name == "reset" && req.method == "POST") {
        cloud.reset();
        return ok();
    }
    if (name == "fault" && req.method == "POST") {
        const auto service = service_from_name(body->value("service", ""));
        if (!service) {
            return control_error(400, "unknown service");
        }
        Fault fault;
        // Absent keys take these defaults: status 0, count 1, no delay, no refusal and an empty
        // message.
        fault.status = body->value("status", 0);
        fault.remaining = body->value("count", 1);
        fault.delay_ms = body->value("delayMs", 0);
        fault.refuse = body->value("refuse", false);
        fault.message = body->value("message", "");
        // A count of 0 is refused. A status of 0 is accepted, and any other status must lie in
        // 400..599; for example, 302 is refused.
        if (fault.remaining == 0 || (fault.status != 0 && (fault.status < 400 || fault.status > 599))) {
            return control_error(400, "invalid fault");
        }
        cloud.set_fault(*service, fault);
        return ok();
    }
    if (name == "faults/clear" && req.method == "POST") {
        cloud.clear_faults();
        return ok();
    }
    if (name == "document" && req.method == "GET") {
        const std::string path = query("path");
        if (!valid_relative_path(path, true)) {
            return control_error(400, "invalid document path");
        }
        const auto doc = cloud.read_document(path);
        // A missing document still answers 200, with "document": null.
        return ok(Json{{"document", doc ? *doc : Json()}});
    }
    if (name == "collection" && req.method == "GET") {
        const std::string path = query("path");
        if (!valid_relative_path(path, false)) {
            return control_error(400, "invalid collection path");
        }
        return ok(Json{{"documents", cloud.read_collection(path)}});
    }
    if (name == "document" && req.method == "POST") {
        const std::string path = body->value("path", "");
        // "data" must be present and be a JSON object; an array or a scalar is refused.
        if (!valid_relative_path(path, true) || !body->contains("data") || !(*body)["data"].is_object()) {
            return control_error(400, "need a document path and an object under data");
        }
        cloud.put_document(path, (*body)["data"]);
        return ok();
    }
    if (name == "document/delete" && req.method == "POST") {
        const std::string path = body->value("path", "");
        if (!valid_relative_path(path, true)) {
            return control_error(400, "invalid document path");
        }
        // "existed" carries remove_document's result, so deleting an absent document still
        // succeeds.
        return ok(Json{{"existed", cloud.remove_document(path)}});
    }
    if (name == "reads" && req.method == "GET") {
        return ok(cloud.reads());
    }
    if (name == "reads/clear" && req.method == "POST") {
        cloud.clear_reads();
        return ok();
    }
    if (name == "reports" && req.method == "GET") {
        return ok(Json{{"reports", cloud.reports()}});
    }
    if (name == "user" && req.method == "POST") {
        // An absent "user" is passed as an empty string. A false return from set_user_disabled is
        // answered with 404.
        if (!cloud.set_user_disabled(body->value("user", ""), body->value("disabled", false))) {
            return control_error(404, "unknown user");
        }
        return ok();
    }
    if (name == "token-lifetime" && req.method == "POST") {
        // Without "seconds" the lifetime is set to 3600.
        cloud.set_token_lifetime(body->value("seconds", 3600));
        return ok();
    }
    if (name == "updates" && req.method == "POST") {
        // An absent "dir" reaches the callback as an empty string, with no check.
        set_updates_folder(body->value("dir", ""));
        return ok();
    }
    return control_error(404, "unknown control: " + name);
}

}  // namespace localcloud
