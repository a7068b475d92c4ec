// The test controls of the stand-in, reached at /__localcloud/<name> once
// the server's gate has checked the control token: reset, faults, direct
// reads and writes of documents and collections, the read log, reports,
// disabling users, the token lifetime and the folder the update server
// publishes. Answers are JSON without CORS headers.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cloud.hpp"

namespace httplib {
struct Request;
}

namespace localcloud {

// A request body as JSON: an empty body is an empty object; nullopt when the
// body does not parse. Used by the service routes as well.
std::optional<Json> parse_json(const std::string& body);

// Runs the control `name` for `req` (its method, body and query).
// `set_updates_folder` replaces the folder the update server publishes.
Reply run_control(Cloud& cloud, const std::string& name, const httplib::Request& req,
                  const std::function<void(std::string)>& set_updates_folder);

}  // namespace localcloud
