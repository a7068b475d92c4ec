// The HTTP framing the sign-in callback needs: the target of a request head
// and the bytes of the one kind of answer the browser gets. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varlune::google_auth {

// The target of the request line "METHOD SP target SP HTTP/x.y" that starts
// `head`; none when the line does not have that form.
std::optional<std::string> request_target(std::string_view head);

// A complete HTTP/1.1 answer with status 200, the one content type header,
// the length and "Connection: close".
std::string ok_response(std::string_view content_type, std::string_view body);

}  // namespace varlune::google_auth
