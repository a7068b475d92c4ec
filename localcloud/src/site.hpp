// The product web site as the stand-in serves it: the home, terms and privacy
// pages, the desktop sign-in page with the seed's Google test accounts, and
// the update folder.
#pragma once

#include <map>
#include <string>

#include "cloud.hpp"

namespace localcloud {

using QueryParams = std::multimap<std::string, std::string>;

// "/", "/terminos.html", "/privacidad.html"; none for another path.
std::optional<Reply> site_page(std::string_view path);
// "/desktop-auth?port=…&state=…": the account chooser.
Reply desktop_auth_page(Cloud& cloud, const QueryParams& params);
// "/desktop-auth/continuar?port=…&state=…&cuenta=<sub>[&sinAccessToken=1]":
// redirects the browser to http://127.0.0.1:<port>/?state=…&idToken=…&accessToken=….
Reply desktop_auth_continue(Cloud& cloud, const QueryParams& params);
// A file of the update folder; latest.json absent gives 204.
Reply update_file(const std::string& folder, std::string_view file_name);

std::string percent_encode(std::string_view text);
std::string html_escape(std::string_view text);

}  // namespace localcloud
